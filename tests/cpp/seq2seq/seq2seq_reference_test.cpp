// The encoder-decoder against its eager reference on random-weight and crafted bundles: greedy, beam and
// banned-unknown decoding of single words, and batched lists in input order.

#include <gtest/gtest.h>

#include "quorvel/models.hpp"
#include "seq2seq_fixture.hpp"

namespace {

using quorvel::Seq2SeqPlan;
using quorvel::Seq2SeqPrediction;
using quorvel::detail::JsonValue;
using seq2seq_test::optional_strings;
using seq2seq_test::reference;
using seq2seq_test::strings;

// Formats a prediction the same way the JSON overload formats a reference entry, so one string
// comparison covers both the text and the edit class, and a failure prints both.
std::string describe(const Seq2SeqPrediction& prediction) {
    return prediction.text + " | edit " + (prediction.edit ? std::to_string(*prediction.edit) : "none");
}

// A reference entry is a two-element array: the text, then the edit class as an integer or null.
std::string describe(const JsonValue& expected) {
    const auto& fields = expected.as_array();
    return fields[0].as_string() + " | edit " +
           (fields[1].is_null() ? std::string("none") : std::to_string(fields[1].as_integer()));
}

// The parameter is a bundle name that keys both the reference entry under "seq2seq" and the cached
// plan. Every test therefore reads the same bundle against its own expectations.
class Seq2SeqReference : public seq2seq_test::Seq2SeqParamSuite<std::string> {
protected:
    const JsonValue& expected() const { return reference().at("seq2seq").at(GetParam()); }
    const Seq2SeqPlan& model() const { return seq2seq_test::plan<Seq2SeqPlan>(GetParam()); }
};

TEST_P(Seq2SeqReference, SingleWordsEqualTheReference) {
    const auto words = strings(expected().at("words"));
    const auto tags = optional_strings(expected().at("tags"));
    // run names the reference array for the mode. A missing beam means the bundle's configured
    // beam, and forbid_unk is passed straight to predict.
    struct Mode {
        const char* run;
        std::optional<std::int64_t> beam;
        bool forbid_unk;
    };
    // The four modes must each have an array of the same name in the bundle's reference entry.
    for (const Mode& mode : {Mode{"configured", std::nullopt, false}, Mode{"greedy", 1, false}, Mode{"beam", 3, false},
                             Mode{"forbid_unk", std::nullopt, true}}) {
        const auto& runs = expected().at(mode.run).as_array();
        for (std::size_t i = 0; i < words.size(); ++i) {
            EXPECT_EQ(describe(model().predict(words[i], tags[i], mode.beam, mode.forbid_unk)), describe(runs[i]))
                << mode.run << " of '" << words[i] << "'";
        }
    }
}

TEST_P(Seq2SeqReference, ListsEqualTheReferenceAndWordByWordPredictions) {
    const auto words = strings(expected().at("words"));
    const auto tags = optional_strings(expected().at("tags"));
    // The whole list is decoded in one call with its tags. Each result is then checked against
    // both the reference and a single-word prediction.
    const auto predictions = model().predict_many(words, tags);
    ASSERT_EQ(predictions.size(), words.size());
    const auto& many = expected().at("many").as_array();
    for (std::size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(describe(predictions[i]), describe(many[i])) << "'" << words[i] << "'";
        EXPECT_EQ(describe(predictions[i]), describe(model().predict(words[i], tags[i]))) << "'" << words[i] << "'";
    }
    // An empty list with empty tags must give an empty result rather than fail.
    EXPECT_TRUE(model().predict_many({}, {}).empty());
}

// Lists decode each distinct word once, which must merge no two words: every word three times over, in
// another order and under two tags, still gets the prediction it gets alone.
TEST_P(Seq2SeqReference, RepeatedWordsKeepTheirOwnPredictions) {
    const auto words = strings(expected().at("words"));
    const auto tags = optional_strings(expected().at("tags"));
    std::vector<std::string> list;
    std::vector<std::optional<std::string>> list_tags;
    // Walks the words backwards, writing i-- > 0 so the unsigned index stops at zero without
    // wrapping. Each word is added three times: under its own tag, then its neighbour's tag, then
    // its own again. With three words, i = 2 takes tags 2, 0, 2.
    for (std::size_t i = words.size(); i-- > 0;) {
        for (const std::size_t t : {i, (i + 1) % words.size(), i}) {
            list.push_back(words[i]);
            list_tags.push_back(tags[t]);
        }
    }
    const auto predictions = model().predict_many(list, list_tags);
    ASSERT_EQ(predictions.size(), list.size());
    std::size_t retagged = 0;  // words whose prediction changes with the tag
    for (std::size_t j = 0; j < list.size(); ++j) {
        const std::string alone = describe(model().predict(list[j], list_tags[j]));
        EXPECT_EQ(describe(predictions[j]), alone) << "'" << list[j] << "'";
        // Position j % 3 == 1 holds the neighbour-tagged copy, and j - 1 holds the same word under
        // its own tag. A difference between them counts as a word whose tag matters.
        if (j % 3 == 1 && alone != describe(predictions[j - 1])) ++retagged;
    }
    // Applies only to bundles that use POS, where a fixture in which no tag ever changes a
    // prediction would leave the tag path untested.
    if (model().uses_pos()) EXPECT_GT(retagged, 0u) << "the fixture shows no tag that matters";
}

// The bundle names include the MWT bundles mwt_seq2seq and mwt_beam. Each name needs an entry
// under "seq2seq" in reference.json and a fixture directory.
INSTANTIATE_TEST_SUITE_P(Bundles, Seq2SeqReference,
                         ::testing::Values("lemma_pos_edit", "lemma_copy", "lemma_beam", "lemma_float64",
                                           "mwt_seq2seq", "ends_first", "never_ends", "copy_oov", "emits_unk",
                                           "emits_sos", "mwt_beam"));

}  // namespace
