// Loading a language identification bundle, bad bundles, bad texts and language subsets.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "charlevel_fixture.hpp"
#include "support/expect_error.hpp"

namespace {

using charlevel_test::fixture_dir;
using quorvel::LangIDModelError;
using quorvel::LangIDPlan;
using quorvel::testing::error_text;
using quorvel::testing::expect_error;

// Every crafted text labels with its most frequent known character: a, b "en"; c "fr"; d "de".
const LangIDPlan& majority() { return charlevel_test::langid("majority"); }

TEST(LangIDPlanLoading, RefusesBadBundlesWithTheirMessage) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"processor_case", "expected a langid bundle, got 'LangID'"},
        {"processor_suffix", "expected a langid bundle, got 'langid2'"},
        {"no_config", "missing JSON key 'config' at assets"},
        {"hidden_dim_zero", "LangID config value must be positive: hidden_dim"},
        {"embedding_dim_negative", "LangID config value must be positive: embedding_dim"},
        {"no_num_layers", "missing JSON key 'num_layers' at assets.config"},
        {"embedding_dim_fraction", "expected JSON integer at assets.config"},
        {"char_to_idx_not_object", "expected JSON object at assets.char_to_idx"},
        {"char_id_not_integer", "expected JSON integer at assets.char_to_idx"},
        {"no_pad", "LangID vocabulary lacks UNK or <PAD>"},
        {"unk_in_brackets", "LangID vocabulary lacks UNK or <PAD>"},
        {"tag_ids_gap", "LangID tag ids must be contiguous and unique"},
        {"tag_ids_repeated", "LangID tag ids must be contiguous and unique"},
        {"tag_id_negative", "LangID tag ids must be contiguous and unique"},
        {"tag_id_not_integer", "expected JSON integer at assets.tag_to_idx"},
        {"int32_tensor", "ATen view does not support LangID bundle dtype: int32"},
        {"bool_tensor", "ATen view does not support LangID bundle dtype: bool"},
        {"tag_weight_half_width", "LangID tensor has an unexpected shape: 'hidden_to_tag.weight'"},
        {"embedding_extra_row", "LangID tensor has an unexpected shape: 'char_embeds.weight'"},
        {"no_tag_bias", "missing LangID weight: 'hidden_to_tag.bias'"},
        {"no_embeddings", "missing LangID weight: 'char_embeds.weight'"},
        // Of two faults the one checked first is reported: each shape before the next tensor is looked for,
        // all three before the recurrent weights.
        {"embedding_extra_row_and_no_lstm_bias", "LangID tensor has an unexpected shape: 'char_embeds.weight'"},
        {"tag_weight_half_width_and_no_tag_bias", "LangID tensor has an unexpected shape: 'hidden_to_tag.weight'"},
        {"two_layers_given_one", "missing LangID weight: 'lstm.weight_ih_l1'"},
        {"no_reverse_bias_of_layer_1", "missing LangID weight: 'lstm.bias_hh_l1_reverse'"},
        // The LSTM runs on trusted sizes, so a wrong one is refused before it could be read past.
        {"lstm_hidden_weight_shape", "LangID tensor has an unexpected shape: 'lstm.weight_hh_l0'"},
        {"reverse_input_width", "LangID tensor has an unexpected shape: 'lstm.weight_ih_l0_reverse'"},
        // Numbers that would size more than any bundle holds.
        {"num_layers_huge", "missing LangID weight: 'lstm.weight_ih_l1'"},
        {"hidden_dim_huge", "LangID config value is too large: hidden_dim"},
        {"embedding_dim_huge", "LangID config value is too large: embedding_dim"},
        // Ids the embedding lookup would read past its table with, and a classifier with nothing to choose.
        {"char_id_past_table", "LangID tensor has an unexpected shape: 'char_embeds.weight'"},
        {"char_id_negative", "LangID tensor has an unexpected shape: 'char_embeds.weight'"},
        {"no_tags", "LangID tensor has an unexpected shape: 'hidden_to_tag.weight'"},
        {"integer_weights", "LangID tensor has an unexpected dtype: 'hidden_to_tag.weight'"},
    };
    for (const auto& [name, message] : cases) {
        EXPECT_EQ(error_text<LangIDModelError>([&] { LangIDPlan(fixture_dir() / "errors" / "langid" / name, true); }),
                  message)
            << name;
    }
    const std::string parse = error_text<LangIDModelError>(
        [] { LangIDPlan(fixture_dir() / "errors" / "langid" / "assets_not_json", false); });
    EXPECT_NE(parse.find(" at JSON byte "), std::string::npos) << parse;
    // The bundle's own errors pass unchanged.
    const std::string missing = error_text<quorvel::ModelBundleError>(
        [] { LangIDPlan(fixture_dir() / "errors" / "langid" / "does_not_exist", false); });
    EXPECT_EQ(missing.find("unexpected"), std::string::npos) << missing;
}

TEST(LangIDPlanLoading, TagIdsMayComeInAnyKeyOrderAndPlansMove) {
    LangIDPlan plan(fixture_dir() / "langid" / "reordered_tags", false);
    const std::string label = plan.identify("abcab", {});
    EXPECT_TRUE(label == "en" || label == "fr" || label == "de") << label;
    // Tag 0 is "fr" there, so a subset of every language except it still answers within the subset.
    EXPECT_NE(plan.identify("abcab", {"en", "de"}), "fr");

    LangIDPlan moved(std::move(plan));
    EXPECT_EQ(moved.identify("abcab", {}), label);
    EXPECT_EQ(moved.bundle().path(), fixture_dir() / "langid" / "reordered_tags");
    LangIDPlan assigned(fixture_dir() / "langid" / "majority", false);
    assigned = std::move(moved);
    EXPECT_EQ(assigned.identify("abcab", {}), label);
}

TEST(LangIDInput, InvalidUtf8IsRefusedAtItsOffset) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ab\xC3", "2"},                  // a two-byte sequence cut off by the end
        {"a\xC3\x28", "2"},               // a lead byte followed by no continuation byte
        {"xyz\xE2\x82\x41", "5"},         // the third byte of a three-byte sequence
        {"\xC0\x80", "0"},                // overlong U+0000
        {"c\xED\xA0\x80", "1"},           // a surrogate
        {"\xF4\x90\x80\x80", "0"},        // above U+10FFFF
        {"abc\x80", "3"},                 // a stray continuation byte
        {"\xF8\x88\x80\x80\x80", "0"},    // no lead byte has five bytes
    };
    for (const auto& [text, offset] : cases) {
        expect_error<LangIDModelError>([&] { majority().identify(text, {}); },
                                       "invalid UTF-8 sequence at byte offset " + offset);
    }
}

TEST(LangIDInput, EmptyTextsAndSubsets) {
    const LangIDPlan& plan = majority();
    const std::string empty = "language identification requires non-empty text";
    const std::string unknown = "LangID language subset contains no known language";
    expect_error<LangIDModelError>([&] { plan.identify("", {}); }, empty);
    expect_error<LangIDModelError>([&] { plan.identify_many({"ab", "", "cd"}, {}); }, empty);
    expect_error<LangIDModelError>([&] { plan.identify("ab", {"xx", "EN"}); }, unknown);
    // A bad text is reported before a bad subset, and an empty list looks at neither.
    expect_error<LangIDModelError>([&] { plan.identify_many({"ab", ""}, {"xx"}); }, empty);
    EXPECT_TRUE(plan.identify_many({}, {"xx"}).empty());
}

TEST(LangIDInput, SubsetsRestrictTheChoice) {
    const LangIDPlan& plan = majority();
    const std::vector<std::string> texts = {"aaab", "cca", "dd", "abcd", "zz"};
    EXPECT_EQ(plan.identify_many(texts, {}), (std::vector<std::string>{"en", "fr", "de", "en", "en"}));
    EXPECT_EQ(plan.identify_many(texts, {"de"}), (std::vector<std::string>(5, "de")));
    // Unknown names are ignored and a repeated name counts once; ties go to the lowest tag id.
    EXPECT_EQ(plan.identify_many(texts, {"xx", "de", "fr", "yy", "de"}),
              (std::vector<std::string>{"fr", "fr", "de", "fr", "fr"}));
}

TEST(LangIDInput, TheLabelFollowsTheMajorityCharacter) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a", "en"}, {"c", "fr"}, {"d", "de"},
        {"ccccab", "fr"},          // "fr" 4, "en" 2
        {"dadbdc", "de"},          // "de" 3, "en" 2, "fr" 1
        {"abcc", "en"},            // a tie goes to the lowest tag id
        {"cd", "fr"},
        {"xyz\xE4\xB8\xAD", "en"}, // no known character: every score is zero
        {"dxxxxxxc\xC3\xA9" "d", "de"},
    };
    std::vector<std::string> texts;
    std::vector<std::string> expected;
    for (const auto& [text, label] : cases) {
        EXPECT_EQ(majority().identify(text, {}), label) << text;
        texts.push_back(text);
        expected.push_back(label);
    }
    // The batch form groups by length; the labels still come back in input order.
    EXPECT_EQ(majority().identify_many(texts, {}), expected);
    EXPECT_EQ(majority().identify_many({"ccccc", "ddd", "aaaaa"}, {}),
              (std::vector<std::string>{"fr", "de", "en"}));
}

}  // namespace
