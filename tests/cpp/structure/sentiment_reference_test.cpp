// The sentiment classifier against its eager reference on random-weight bundles: scores of given batches,
// classes under several word budgets and one sentence at a time, and the document entry points.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>

#include "document/document_test_support.hpp"
#include "models/structure/sentiment_impl.hpp"
#include "quorvel/models.hpp"
#include "sentence_fixture.hpp"

namespace {

using quorvel::Document;
using quorvel::SentimentPlan;
using quorvel::detail::JsonValue;
using sentence_test::fixture_dir;
using sentence_test::integers;
using sentence_test::string_lists;

const SentimentPlan::Impl& impl(const std::string& name) {
    static std::map<std::string, std::unique_ptr<SentimentPlan::Impl>> loaded;
    auto& slot = loaded[name];
    sentence_test::use_one_thread();
    if (!slot) slot = std::make_unique<SentimentPlan::Impl>(fixture_dir("sentiment") / name, true);
    return *slot;
}

const SentimentPlan& plan(const std::string& name) {
    static std::map<std::string, std::unique_ptr<SentimentPlan>> loaded;
    auto& slot = loaded[name];
    sentence_test::use_one_thread();
    if (!slot) slot = std::make_unique<SentimentPlan>(fixture_dir("sentiment") / name, false);
    return *slot;
}

class SentimentReference : public ::testing::TestWithParam<std::string> {
protected:
    const JsonValue& expected() const { return sentence_test::reference("sentiment").at(GetParam()); }
    std::vector<std::vector<std::string>> sentences() const { return string_lists(expected().at("sentences")); }

    // Classes must agree wherever the reference's two best scores are not practically tied.
    void expect_classes(const std::vector<std::int64_t>& actual, const JsonValue& wanted, const char* what) const {
        const std::vector<std::int64_t> classes = integers(wanted);
        const auto& margins = expected().at("margins").as_array();
        ASSERT_EQ(actual.size(), classes.size()) << what;
        for (std::size_t k = 0; k < classes.size(); ++k) {
            if (margins[k].as_number() < 1e-4) continue;
            EXPECT_EQ(actual[k], classes[k]) << what << " sentence " << k;
        }
    }
};

TEST_P(SentimentReference, BatchScoresEqualTheReference) {
    const auto all = sentences();
    for (const JsonValue& batch : expected().at("batches").as_array()) {
        std::vector<const std::vector<std::string>*> members;
        for (std::int64_t row : integers(batch.at("rows"))) members.push_back(&all[static_cast<std::size_t>(row)]);
        const std::vector<float> scores = impl(GetParam()).network.logits(impl(GetParam()).make_batch(members));
        const auto& rows = batch.at("logits").as_array();
        ASSERT_EQ(scores.size(), rows.size() * rows.front().as_array().size());
        // A score is a sum over the pooled features and is rounded at the scale of the batch's largest scores,
        // not at its own: a score near zero comes out of terms of that size (the float32 reference lies up to
        // 7e-6 from the float64 value on the batch of 43, whose largest score is about 7). So the tolerance
        // is 1e-5 of that scale; a wrong filter, pooling or layer moves scores by tenths.
        double scale = 1.0;
        for (const JsonValue& row : rows) {
            for (const JsonValue& value : row.as_array()) scale = std::max(scale, std::abs(value.as_number()));
        }
        const double tolerance = 1e-5 * scale;
        std::size_t k = 0;
        for (const JsonValue& row : rows) {
            for (const JsonValue& value : row.as_array()) {
                EXPECT_NEAR(scores[k], value.as_number(), tolerance) << "batch of " << members.size() << ", value " << k;
                ++k;
            }
        }
    }
}

TEST_P(SentimentReference, ClassesEqualTheReferenceUnderEveryBudget) {
    const auto all = sentences();
    for (const auto& [budget, classes] : expected().at("budgets").as_object()) {
        expect_classes(plan(GetParam()).classify_many(all, std::stoul(budget)), classes, budget.c_str());
    }
    std::vector<std::int64_t> single;
    for (const auto& words : all) single.push_back(plan(GetParam()).classify(words));
    expect_classes(single, expected().at("single"), "one at a time");
}

TEST_P(SentimentReference, DocumentsGetTheClassesOfTheirTokenTexts) {
    const auto all = sentences();
    // Two documents, so that the batch form pools their sentences; empty sentences cannot be built.
    std::vector<quorvel::SentenceInput> first, second;
    std::vector<std::vector<std::string>> kept;
    for (std::size_t k = 0; k < all.size(); ++k) {
        if (all[k].empty()) continue;
        (kept.size() % 2 == 0 ? first : second).push_back(quorvel::testing::make_sentence(all[k]));
        kept.push_back(all[k]);
    }
    const std::vector<std::int64_t> kept_classes = plan(GetParam()).classify_many(kept, 5000);
    std::vector<Document> documents{Document("", first), Document("", second)};
    const std::vector<Document> results = plan(GetParam()).process_bulk(documents);
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const auto sentence = results[k % 2].sentences().at(static_cast<std::int64_t>(k / 2));
        EXPECT_EQ(sentence.sentiment(), kept_classes[k]) << k;
    }
    EXPECT_TRUE(results[0].same_storage(documents[0]));

    Document single("", first);
    const Document processed = plan(GetParam()).process(single);
    EXPECT_TRUE(processed.same_storage(single));
    std::vector<std::vector<std::string>> firsts;
    for (std::size_t k = 0; k < kept.size(); k += 2) firsts.push_back(kept[k]);
    const std::vector<std::int64_t> first_classes = plan(GetParam()).classify_many(firsts, 5000);
    for (std::size_t s = 0; s < firsts.size(); ++s) {
        EXPECT_EQ(single.sentences().at(static_cast<std::int64_t>(s)).sentiment(), first_classes[s]);
    }
}

INSTANTIATE_TEST_SUITE_P(Bundles, SentimentReference, ::testing::Values("cnn", "bilstm_sum", "concat_tall", "float64", "charlm_projected",
                                                                    "charlm_transformer"));

}  // namespace
