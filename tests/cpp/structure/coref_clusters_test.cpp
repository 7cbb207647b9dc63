/*
 * Checks the small decoding helpers of coreference one table at a time: distance buckets, the
 * signed head-to-word distance index, choosing each word's antecedent column against a fixed
 * no-antecedent score, joining antecedent links into word clusters, and finding a span around a
 * head word from per-word scores. Each loop streams the case name or inputs into the failure
 * message, so a failing row names itself. clusters_of turns a plain antecedent list into the slot
 * and candidate layout that coref_clusters reads.
 */
#include "models/structure/coref_clusters.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::detail {
namespace {

using Clusters = std::vector<std::vector<std::uint64_t>>;
// The no-antecedent score; rows that hold exactly this value show that a tie leaves the word
// without an antecedent.
constexpr double kNone = 1e-7;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kMinusInf = -std::numeric_limits<double>::infinity();

// Distances up to 1, negatives included, give 0; 2 gives 1 and 4 gives 3; then 5-7 give 4, 8-15
// give 5, 16-31 give 6, 32-63 give 7, and 64 and above give 8. For example, 20 lies in 16..31 and
// gives 6.
TEST(CorefFeatures, DistanceBuckets) {
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
        {-3, 0}, {0, 0}, {1, 0}, {2, 1}, {4, 3}, {5, 4}, {7, 4}, {8, 5}, {15, 5}, {16, 6},
        {31, 6}, {32, 7}, {63, 7}, {64, 8}, {127, 8}, {10000, 8}};
    for (const auto& [distance, bucket] : cases) EXPECT_EQ(coref_distance_bucket(distance), bucket) << distance;
}

// The index is 63 plus the first position minus the second while that difference lies in -63..63,
// and 127 otherwise: (5, 0) gives 68, (100, 163) gives 0, and (100, 164) gives 127.
TEST(CorefFeatures, SpanDistanceIndices) {
    const std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, std::int64_t>> cases = {
        {{100, 100}, 63}, {{100, 37}, 126}, {{100, 36}, 127}, {{100, 163}, 0}, {{100, 164}, 127},
        {{0, 1}, 62}, {{5, 0}, 68}, {{0, 10000}, 127}};
    for (const auto& [positions, index] : cases) {
        EXPECT_EQ(coref_span_distance_index(positions.first, positions.second), index)
            << positions.first << " " << positions.second;
    }
}

// Slot -1 means no antecedent. A column wins only by strictly exceeding the no-antecedent score,
// the earliest of equal maxima wins, NaN beats every number, and -inf never wins.
TEST(CorefAntecedents, TheNoAntecedentScoreWinsTiesAndEarlierColumnsWinLaterOnes) {
    struct Case {
        const char* name;
        std::vector<double> row;
        std::int64_t slot;
    };
    const std::vector<Case> cases = {
        {"all below", {-1.0, -2.0, kMinusInf}, -1},
        {"equal to the no-antecedent score", {kNone, -1.0, 0.0}, -1},
        {"greatest wins", {0.5, 2.0, 1.0}, 1},
        {"first of equal maxima", {3.0, 1.0, 3.0}, 0},
        {"NaN counts as greatest", {2.0, kNaN, kNaN}, 1},
        {"masked candidates never win", {kMinusInf, kMinusInf, kMinusInf}, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(coref_antecedents(c.row, 3, kNone, nullptr).slots, std::vector<std::int64_t>{c.slot}) << c.name;
    }
}

TEST(CorefAntecedents, StartFlagsWhenTheStartScoreReachesTheNoAntecedentScore) {
    const std::vector<double> scores = {-1.0, -1.0, -1.0, 5.0};
    const std::vector<double> starts = {kNone, kNone / 2};
    // Two columns turn the four scores into two words: (-1, -1) picks nothing and (-1, 5) picks
    // column 1. A start score equal to the no-antecedent score sets the flag; half of it does not.
    const CorefAntecedents result = coref_antecedents(scores, 2, kNone, &starts);
    EXPECT_EQ(result.starts, (std::vector<bool>{true, false}));
    EXPECT_EQ(result.slots, (std::vector<std::int64_t>{-1, 1}));
    const std::vector<double> nan_start = {kNaN};
    EXPECT_EQ(coref_antecedents({-1.0}, 1, kNone, &nan_start).starts, std::vector<bool>{true});
    // Without start scores, the flags vector stays empty rather than holding one false per word.
    EXPECT_TRUE(coref_antecedents(scores, 2, kNone, nullptr).starts.empty());
}

// One candidate column per word: word i's candidate is `antecedent[i]`, chosen when the slot is 0.
Clusters clusters_of(const std::vector<std::int64_t>& antecedent, const std::vector<bool>& starts = {}) {
    CorefAntecedents antecedents;
    // There is one column per word, so slot 0 picks it. For example, {-1, 0, 1} gives slots {-1,
    // 0, 0} and candidates {0, 0, 1}, where the first 0 is only a placeholder.
    for (const std::int64_t a : antecedent) antecedents.slots.push_back(a < 0 ? -1 : 0);
    antecedents.starts = starts;
    std::vector<std::int64_t> candidates;
    for (const std::int64_t a : antecedent) candidates.push_back(a < 0 ? 0 : a);
    return coref_clusters(candidates, 1, antecedents);
}

// Links join words whichever way they point: {-1, -1, -1, 2, 0, 3, 1} gives {0, 4}, {1, 6}, {2, 3,
// 5}. Clusters come out by first word with their words ascending, and an unlinked word appears
// only as a start-flagged singleton.
TEST(CorefClusters, LinkedWordsFormComponentsOrderedByTheirFirstWord) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> antecedent;
        std::vector<bool> starts;
        Clusters expected;
    };
    const std::vector<Case> cases = {
        {"chains and a pair; word 3 chose nothing but is linked", {-1, 0, 1, -1, 3}, {}, {{0, 1, 2}, {3, 4}}},
        {"one word links nothing", {-1}, {}, {}},
        {"unlinked words belong to no cluster", {-1, -1, 0, -1}, {}, {{0, 2}}},
        {"components found from a late word come out sorted", {-1, -1, -1, 2, 0, 3, 1}, {}, {{0, 4}, {1, 6}, {2, 3, 5}}},
        {"a star of followers", {-1, 0, 0, 0}, {}, {{0, 1, 2, 3}}},
        {"singletons after linked ones, ordered with them", {-1, -1, 0, -1}, {false, true, true, true},
         {{0, 2}, {1}, {3}}},
        {"a linked word with its start flag is no singleton", {-1, 0}, {true, true}, {{0, 1}}},
        {"one word with its start flag", {-1}, {true}, {{0}}},
    };
    for (const Case& c : cases) EXPECT_EQ(clusters_of(c.antecedent, c.starts), c.expected) << c.name;
}

TEST(CorefClusters, TheChosenColumnNamesTheAntecedent) {
    // Two candidate columns per word; word 2 picks column 1 (word 0), word 3 column 0 (word 1).
    CorefAntecedents antecedents;
    antecedents.slots = {-1, -1, 1, 0};
    // Candidates are row-major: word i's columns are entries 2i and 2i + 1, so words 2 and 3 both
    // read (1, 0).
    const std::vector<std::int64_t> candidates = {1, 2, 0, 2, 1, 0, 1, 0};
    EXPECT_EQ(coref_clusters(candidates, 2, antecedents), (Clusters{{0, 2}, {1, 3}}));
}

// Scores alternate start and end for each listed word. The start takes the first strict maximum at
// or before the head; the end is one past the first strict maximum at or after it. In "widest
// scores", start scores 1, 3, 2 pick word 11 and end scores 1, 4 pick word 13, giving (11, 14).
TEST(CorefSpans, StartAndEndAreTheFirstStrictMaximaOnEachSideOfTheHead) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> words;
        std::vector<float> scores;  // (start, end) per word
        std::uint64_t head;
        std::pair<std::uint64_t, std::uint64_t> span;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases = {
        {"one-word sentence", {7}, {-5.0f, -5.0f}, 7, {7, 8}},
        {"widest scores", {10, 11, 12, 13}, {1, 0, 3, 0, 2, 1, 0, 4}, 12, {11, 14}},
        {"equal start scores start at the first word", {3, 4, 5}, {1, 9, 1, 0, 1, 0}, 5, {3, 6}},
        {"equal end scores end after the head", {3, 4, 5}, {0, 2, 0, 2, 0, 2}, 3, {3, 4}},
        {"the head as first word starts its span", {0, 1, 2}, {0, 0, 9, 0, 9, 0}, 0, {0, 1}},
        {"the head as last word ends its span", {0, 1, 2}, {0, 9, 0, 9, 0, 0}, 2, {0, 3}},
        {"no finite score keeps the head", {4, 5, 6}, {-inf, -inf, nan, nan, -inf, -inf}, 5, {5, 6}},
        {"words of other sentences are not in the list", {2, 6, 9}, {0, 0, 5, 5, 1, 1}, 6, {6, 7}},
    };
    for (const Case& c : cases) EXPECT_EQ(coref_span(c.scores.data(), c.words, c.head), c.span) << c.name;
}

}  // namespace
}  // namespace quorvel::detail
