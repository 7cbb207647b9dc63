// Loading a morphological segmentation bundle and bad bundles.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "charlevel_fixture.hpp"
#include "support/expect_error.hpp"

namespace {

using charlevel_test::fixture_dir;
using quorvel::MorphSegModelError;
using quorvel::MorphSegPlan;
using quorvel::testing::error_text;

// The same message covers the number of layers being anything but two, tau other than 1, use_crf,
// use_features, and hidden or embedding sizes too large to accept.
const std::string architecture =
    "unsupported MorphSeg architecture; the native profile requires a two-layer BiLSTM, tau=1, argmax decoding, "
    "and no auxiliary features";
// Reported when a source or target vocabulary's first two entries are not exactly "<PAD>" then
// "<UNK>": a lone pad, the two swapped, or a lower-case pad.
const std::string vocabularies = "MorphSeg vocabularies must begin with <PAD>, <UNK>";

TEST(MorphSegPlanLoading, RefusesBadBundlesWithTheirMessage) {
    // Type faults are reported as JSON errors naming their path, such as a fractional tau or a
    // string use_crf. Value faults get MorphSeg's own messages, and any tensor not in float32 is
    // refused by name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"processor_case", "expected a morphseg bundle, got 'MorphSeg'"},
        {"processor_suffix", "expected a morphseg bundle, got 'morphseg2'"},
        {"no_config", "missing JSON key 'config' at assets"},
        {"num_layers_zero", "MorphSeg config value must be positive: num_layers"},
        {"num_layers_one", architecture},
        {"num_layers_three", architecture},
        {"batch_size_zero", "MorphSeg config value must be positive: batch_size"},
        {"tau_two", architecture},
        {"tau_fraction", "expected JSON integer at assets.config"},
        {"use_crf", architecture},
        {"use_crf_string", "expected JSON boolean at assets.config.use_crf"},
        {"use_features", architecture},
        {"no_use_features", "missing JSON key 'use_features' at assets.config"},
        {"no_hidden_size", "missing JSON key 'hidden_size' at assets.config"},
        {"no_source_vocabulary", "missing JSON key 'source_vocabulary' at assets"},
        {"source_pad_only", vocabularies},
        {"source_swapped", vocabularies},
        {"source_pad_lower_case", vocabularies},
        {"target_pad_only", vocabularies},
        {"target_not_array", "expected JSON array at assets.target_vocabulary"},
        {"target_number", "expected JSON string at assets.target_vocabulary[3]"},
        {"source_duplicate", "MorphSeg source vocabulary contains duplicates"},
        {"float16_tensor", "MorphSeg tensors must use float32: 'unused.scale'"},
        {"classifier_double_width", "MorphSeg tensor has an unexpected shape: 'classifier.1.weight'"},
        {"h0_batch_two", "MorphSeg tensor has an unexpected shape: 'encoder.h_0'"},
        {"layer1_input_of_embedding_width", "MorphSeg tensor has an unexpected shape: 'encoder.lstm.weight_ih_l1'"},
        {"no_reverse_bias_of_layer_1", "missing MorphSeg tensor: 'encoder.lstm.bias_hh_l1_reverse'"},
        {"no_reduce_bias", "missing MorphSeg tensor: 'encoder.reduce_dim.bias'"},
        // Of two faults the one checked first is reported: each tensor's shape before the next is looked for.
        {"embedding_extra_row_and_no_h0", "MorphSeg tensor has an unexpected shape: 'embedding.weight'"},
        {"hidden_weight_narrow_and_no_reverse_bias_of_layer_1",
         "MorphSeg tensor has an unexpected shape: 'encoder.lstm.weight_hh_l0'"},
        {"hidden_size_huge", architecture},
        {"embedding_size_huge", architecture},
        {"reduce_bias_long", "MorphSeg tensor has an unexpected shape: 'encoder.reduce_dim.bias'"},
    };
    // Each bad bundle is loaded with the second argument true, and the whole message must match.
    // The name is printed so a failure shows which bundle broke.
    for (const auto& [name, message] : cases) {
        EXPECT_EQ(error_text<MorphSegModelError>(
                      [&] { MorphSegPlan(fixture_dir() / "errors" / "morphseg" / name, true); }),
                  message)
            << name;
    }
    // Unparsable assets report the byte offset of the JSON fault. Only that phrase is checked, not
    // the offset itself.
    const std::string parse = error_text<MorphSegModelError>(
        [] { MorphSegPlan(fixture_dir() / "errors" / "morphseg" / "assets_not_json", false); });
    EXPECT_NE(parse.find(" at JSON byte "), std::string::npos) << parse;
    // A missing directory raises the bundle's own error type, and its message is not rewritten
    // into a MorphSeg shape message.
    const std::string missing = error_text<quorvel::ModelBundleError>(
        [] { MorphSegPlan(fixture_dir() / "errors" / "morphseg" / "does_not_exist", false); });
    EXPECT_EQ(missing.find("unexpected"), std::string::npos) << missing;
}

TEST(MorphSegPlanLoading, ABatchSizeNoWordListFillsChangesNothing) {
    const MorphSegPlan huge(fixture_dir() / "morphseg" / "huge_batch", false);
    const MorphSegPlan one(fixture_dir() / "morphseg" / "duplicate_actions", false);
    // The list mixes repeated letters, different lengths, and an empty word. Matching results show
    // that the oversized batch size in huge_batch leaves the output unchanged.
    const std::vector<std::string> words = {"abba", "ab", "ba", "b", "", "abab", "aa", "baba", "bb"};
    EXPECT_EQ(huge.segment_many(words), one.segment_many(words));
}

TEST(MorphSegPlanLoading, RepeatedActionsAreAcceptedAndPlansMove) {
    // This bundle is named for repeated actions, and it must still load and segment "abba" into at
    // least one morpheme.
    MorphSegPlan plan(fixture_dir() / "morphseg" / "duplicate_actions", false);
    const auto morphemes = plan.segment("abba");
    EXPECT_FALSE(morphemes.empty());
    MorphSegPlan moved(std::move(plan));
    EXPECT_EQ(moved.segment("abba"), morphemes);
    EXPECT_EQ(moved.bundle().processor(), "morphseg");
    // The target starts out holding a different bundle. After move assignment, both its
    // segmentation and its bundle path come from the moved plan.
    MorphSegPlan assigned(fixture_dir() / "morphseg" / "actions", false);
    assigned = std::move(moved);
    EXPECT_EQ(assigned.segment("abba"), morphemes);
    EXPECT_EQ(assigned.bundle().path(), fixture_dir() / "morphseg" / "duplicate_actions");
}

}  // namespace
