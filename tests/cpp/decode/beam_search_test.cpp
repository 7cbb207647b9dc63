// Beam search bookkeeping on hand-made score tables: which extensions survive, in which order, what an
// ended hypothesis does, and where the best one is cut.

#include <gtest/gtest.h>

#include <vector>

#include "decode/beam_search.hpp"

namespace {

using quorvel::decode::BeamSearch;
using Units = std::vector<std::int64_t>;

constexpr std::int64_t kStart = 2;
constexpr std::int64_t kEnd = 3;

// Totals of each live hypothesis: its score plus the given log-probabilities.
std::vector<double> totals(const BeamSearch& search, const std::vector<std::vector<double>>& log_probs) {
    std::vector<double> out;
    for (std::size_t row = 0; row < log_probs.size(); ++row) {
        for (const double value : log_probs[row]) out.push_back(search.scores()[row] + value);
    }
    return out;
}

TEST(BeamSearch, KeepsTheBestExtensionsLargestFirstWithTheirParents) {
    BeamSearch search(2, kStart, kEnd);
    EXPECT_EQ(search.last_units(), Units{kStart});
    // One hypothesis, five units: the two best are 4 then 1.
    auto step = totals(search, {{-5, -1.5, -9, -3, -1}});
    search.advance(step.data(), 5);
    EXPECT_EQ(search.last_units(), (Units{4, 1}));
    EXPECT_EQ(search.scores(), (std::vector<double>{-1, -1.5}));
    EXPECT_EQ(search.parents(), (std::vector<std::size_t>{0, 0}));
    // Both rows extend; row 1's extension beats row 0's best.
    step = totals(search, {{-4, -4, -2, -9, -9}, {-9, -0.2, -9, -9, -3}});
    search.advance(step.data(), 5);
    EXPECT_EQ(search.last_units(), (Units{1, 2}));
    EXPECT_EQ(search.parents(), (std::vector<std::size_t>{1, 0}));
    EXPECT_DOUBLE_EQ(search.scores()[0], -1.7);
    EXPECT_DOUBLE_EQ(search.scores()[1], -3.0);
    EXPECT_FALSE(search.finished());
    EXPECT_EQ(search.best(), (Units{1, 1}));
}

TEST(BeamSearch, AnEndedRunnerUpIsExtendedAndOnlyAnEndedBestStops) {
    BeamSearch search(2, kStart, kEnd);
    auto step = totals(search, {{-9, -9, -9, -0.5, -0.1}});  // best: 4, runner-up: the end unit
    search.advance(step.data(), 5);
    EXPECT_FALSE(search.finished());
    EXPECT_EQ(search.last_units(), (Units{4, kEnd}));
    // The ended hypothesis goes on; its extension after the end unit wins now.
    step = totals(search, {{-9, -9, -9, -2, -9}, {-9, -0.1, -9, -9, -9}});
    search.advance(step.data(), 5);
    EXPECT_EQ(search.parents(), (std::vector<std::size_t>{1, 0}));
    EXPECT_FALSE(search.finished());
    // The best is cut before its first end unit.
    EXPECT_EQ(search.best(), Units{});
    step = totals(search, {{-9, -9, -9, -0.1, -9}, {-9, -9, -9, -9, -9}});
    search.advance(step.data(), 5);
    EXPECT_TRUE(search.finished());
    EXPECT_EQ(search.best(), Units{});
}

TEST(BeamSearch, TiesGoToTheLowerRowAndUnitAndTheBeamNeverExceedsTheCandidates) {
    BeamSearch search(4, kStart, kEnd);
    auto step = totals(search, {{-1, -1, -2}});  // three candidates for a width of four
    search.advance(step.data(), 3);
    EXPECT_EQ(search.size(), 3u);
    EXPECT_EQ(search.last_units(), (Units{0, 1, 2}));
    step = totals(search, {{-1, -5, -5}, {-1, -5, -5}, {-0.5, -5, -5}});
    search.advance(step.data(), 3);
    EXPECT_EQ(search.parents(), (std::vector<std::size_t>{0, 1, 2, 0}));
    EXPECT_EQ(search.last_units(), (Units{0, 0, 0, 1}));
    EXPECT_EQ(search.best(), (Units{0, 0}));
    // Five equal best totals among nine: the two lowest units, in order.
    BeamSearch narrow(2, kStart, kEnd);
    const std::vector<double> ties = {0, -2, 0, -1, -2, -1, 0, 0, 0};
    narrow.advance(ties.data(), ties.size());
    EXPECT_EQ(narrow.last_units(), (Units{0, 2}));
}

}  // namespace
