// The constituency parser against its eager reference on random-weight bundles (word vectors, trees one at
// a time and side by side), and crafted bundles whose scorer prefers a fixed order, with known trees.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>

#include "models/structure/constituency_impl.hpp"
#include "quorvel/models.hpp"
#include "sentence_fixture.hpp"

namespace {

using quorvel::ConstituencyPlan;
using quorvel::ConstituencyTree;
using quorvel::detail::JsonValue;
using sentence_test::fixture_dir;
using sentence_test::string_lists;

const ConstituencyPlan& plan(const std::string& name) {
    static std::map<std::string, std::unique_ptr<ConstituencyPlan>> loaded;
    auto& slot = loaded[name];
    sentence_test::use_one_thread();
    // Unlike the cache in the plan test, these plans are built with true as the second argument.
    if (!slot) slot = std::make_unique<ConstituencyPlan>(fixture_dir("constituency") / name, true);
    return *slot;
}

// Looks up the reference record for a bundle by its name.
const JsonValue& expected(const std::string& name) { return sentence_test::reference("constituency").at(name); }

// A tree's text, or the message of the error its parse threw.
std::string outcome(const std::function<ConstituencyTree()>& parse) {
    // The "error: " prefix matches the form in which wanted() renders a reference failure, so
    // trees and errors compare as plain strings.
    try {
        return parse().to_string();
    } catch (const quorvel::ConstituencyModelError& error) {
        return std::string("error: ") + error.what();
    }
}

std::string wanted(const JsonValue& record, std::size_t k) {
    const JsonValue& tree = record.at("trees").as_array()[k];
    // A null tree means the reference failed on that sentence, and its message is taken from the
    // "errors" array at the same index.
    return tree.is_null() ? "error: " + record.at("errors").as_array()[k].as_string() : tree.as_string();
}

class ConstituencyReference : public ::testing::TestWithParam<std::string> {};

TEST_P(ConstituencyReference, WordVectorsEqualTheReference) {
    sentence_test::use_one_thread();
    // Built as an Impl so that the network's word vectors can be reached directly.
    const quorvel::ConstituencyPlan::Impl impl(fixture_dir("constituency") / GetParam(), false);
    const JsonValue& record = expected(GetParam());
    const auto sentences = string_lists(record.at("sentences"));
    const auto tags = string_lists(record.at("tags"));
    std::vector<quorvel::detail::ConstituencySentence> group;
    // Sentences 0, 1 and 5 are grouped so the batch mixes sentences from different positions of
    // the reference.
    for (std::size_t k : {0, 1, 5}) group.push_back(impl.lookup(sentences[k], tags[k]));
    // Side by side, as the parser encodes them.
    const std::vector<std::vector<float>> vectors = impl.network.word_vectors(group);
    const auto& rows = record.at("word_vectors").as_array();
    ASSERT_EQ(vectors.size(), rows.size());
    // The reference stores one row per position; the rows are walked in order against one flat
    // vector per sentence, with k running across the rows.
    for (std::size_t s = 0; s < rows.size(); ++s) {
        std::size_t k = 0;
        for (const JsonValue& row : rows[s].as_array()) {
            for (const JsonValue& value : row.as_array()) {
                ASSERT_LT(k, vectors[s].size());
                // The tolerance is relative, 1e-5 times the reference value, but never below 1e-5
                // in absolute terms.
                EXPECT_NEAR(vectors[s][k], value.as_number(), 1e-5 * std::max(1.0, std::abs(value.as_number())))
                    << "sentence " << s << " value " << k;
                ++k;
            }
        }
        // The flat vector must not hold values beyond those in the reference rows.
        EXPECT_EQ(k, vectors[s].size());
    }
}

TEST_P(ConstituencyReference, TreesEqualTheReferenceOneByOneAndSideBySide) {
    const JsonValue& record = expected(GetParam());
    const auto sentences = string_lists(record.at("sentences"));
    const auto tags = string_lists(record.at("tags"));
    const auto& margins = record.at("margins").as_array();
    // The batch result must hold exactly one tree per sentence; the size is asserted before
    // indexing.
    const std::vector<ConstituencyTree> together = plan(GetParam()).parse_many(sentences, tags);
    ASSERT_EQ(together.size(), sentences.size());
    std::size_t compared = 0;
    for (std::size_t k = 0; k < sentences.size(); ++k) {
        // A practically tied choice may go either way in another summation order.
        if (margins[k].as_number() < 1e-4) continue;
        ++compared;
        EXPECT_EQ(together[k].to_string(), wanted(record, k)) << "sentence " << k;
        // Each single parse goes through outcome so that an expected error also compares equal.
        EXPECT_EQ(outcome([&] { return plan(GetParam()).parse(sentences[k], tags[k]); }), wanted(record, k))
            << "sentence " << k;
        EXPECT_EQ(together[k].leaf_labels(), sentences[k]);
    }
    // At most two sentences may be skipped as near ties.
    EXPECT_GE(compared, sentences.size() - 2);
}

// Every test in the parameterised suite runs once for each of these four bundles.
INSTANTIATE_TEST_SUITE_P(Bundles, ConstituencyReference, ::testing::Values("plain", "boundary_xpos", "charlm_transformer",
                                                                        "backward_boundary_transformer"));

TEST(ConstituencyCrafted, PreferredOrdersGiveKnownTrees) {
    struct Case {
        const char* bundle;
        std::vector<std::string> trees;  // of the four crafted sentences
    };
    // The form in which outcome() and wanted() both render the transition-limit failure.
    const std::string limit = "error: constituency parser exceeded its transition limit";
    const std::vector<Case> cases = {
        {"shift_close_np",
         {"(ROOT (NP (NN w)))", "(ROOT w)", "(ROOT (NP (NP (NP (DT the) (NN cat) (VB sat)))))",
          "(ROOT (NP (NP (NP (NN a) (NN b)))))"}},
        {"root_only",
         {"(ROOT (NN w))", "(ROOT w)", "(ROOT (NP (NP (DT the) (NN cat) (VB sat))))", "(ROOT (NP (NP (NN a) (NN b))))"}},
        {"chain",
         {"(ROOT (S (VP (NN w))))", "(ROOT w)", "(ROOT (S (VP (S (VP (DT the) (NN cat) (VB sat))))))",
          "(ROOT (S (VP (S (VP (NN a) (NN b))))))"}},
        {"loops", {limit, "(ROOT w)", limit, limit}},
        {"ties",
         {"(ROOT (NP (NN w)))", "(ROOT w)", "(ROOT (NP (NP (NP (DT the) (NN cat) (VB sat)))))",
          "(ROOT (NP (NP (NP (NN a) (NN b)))))"}},
    };
    for (const Case& c : cases) {
        const JsonValue& record = expected(c.bundle);
        const auto sentences = string_lists(record.at("sentences"));
        const auto tags = string_lists(record.at("tags"));
        ASSERT_EQ(sentences.size(), c.trees.size());
        for (std::size_t k = 0; k < sentences.size(); ++k) {
            // Checks that the reference itself produced the hand-written trees, not only that the
            // parser agrees with it.
            EXPECT_EQ(wanted(record, k), c.trees[k]) << c.bundle << " sentence " << k << " (reference)";
            EXPECT_EQ(outcome([&] { return plan(c.bundle).parse(sentences[k], tags[k]); }), c.trees[k])
                << c.bundle << " sentence " << k;
        }
        // Side by side, a failing sentence fails the call with its error; the others parse alone.
        const std::string together = outcome([&] { return plan(c.bundle).parse_many(sentences, tags).back(); });
        // Only "loops" has a failing sentence, so only its batch throws; the others return their
        // last tree, the same one a single parse gives.
        EXPECT_EQ(together, std::string(c.bundle) == "loops" ? limit : c.trees.back()) << c.bundle;
    }
}

}  // namespace
