// Viterbi decoding of a linear-chain CRF against exhaustive search over every tag sequence.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "decode/crf_viterbi.hpp"

namespace {

using quorvel::detail::crf_viterbi;

// The best sequence by brute force, summing in double; random scores make the optimum unique.
std::vector<std::int64_t> exhaustive(const std::vector<float>& emissions, std::size_t n, std::size_t tags,
                                     const std::vector<float>& transitions) {
    // path works like an odometer over all tags^n sequences, starting from all zeros.
    std::vector<std::int64_t> path(n, 0);
    std::vector<std::int64_t> best;
    // The strict > keeps the first of equal scores; random continuous scores make such ties
    // practically absent.
    double best_score = -1e300;
    while (true) {
        double score = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            // Emissions are row-major, n by tags. The transition from the previous tag p to the
            // current tag c sits at p * tags + c, and there is no start or end transition.
            score += emissions[i * tags + static_cast<std::size_t>(path[i])];
            if (i > 0) score += transitions[static_cast<std::size_t>(path[i - 1]) * tags + static_cast<std::size_t>(path[i])];
        }
        if (score > best_score) {
            best_score = score;
            best = path;
        }
        // Position 0 turns fastest: a digit that reaches tags wraps to 0 and carries into the next
        // one. Once every digit has wrapped, position equals n and all sequences have been seen.
        // For n = 2 and tags = 2 the order is 00, 10, 01, 11.
        std::size_t position = 0;
        while (position < n && ++path[position] == static_cast<std::int64_t>(tags)) path[position++] = 0;
        if (position == n) break;
    }
    return best;
}

TEST(CrfViterbi, EqualsExhaustiveSearchOnRandomScores) {
    // A fixed seed makes every trial reproducible.
    std::mt19937 rng(7);
    std::normal_distribution<float> normal(0.0f, 2.0f);
    for (std::size_t n = 1; n <= 5; ++n) {
        // One tag allows a single path; the largest search is 6^5 = 7776 sequences.
        for (std::size_t tags : {1u, 2u, 3u, 6u}) {
            for (int trial = 0; trial < 40; ++trial) {
                std::vector<float> emissions(n * tags);
                std::vector<float> transitions(tags * tags);
                for (float& value : emissions) value = normal(rng);
                for (float& value : transitions) value = normal(rng);
                EXPECT_EQ(crf_viterbi(emissions.data(), n, tags, transitions.data()),
                          exhaustive(emissions, n, tags, transitions))
                    << "length " << n << " tags " << tags << " trial " << trial;
            }
        }
    }
}

TEST(CrfViterbi, TiesKeepTheLowestTag) {
    struct Case {
        const char* name;
        std::size_t n, tags;
        std::vector<float> emissions, transitions;
        std::vector<std::int64_t> path;
    };
    // In "transition decides", path 0,1 would score 1 + 1 = 2 without the -3 transition. With it
    // the path drops to -1, and paths 0,0 and 1,1 tie at 1; the lower tag keeps 0,0.
    const Case cases[] = {
        {"all equal", 3, 3, std::vector<float>(9, 1.0f), std::vector<float>(9, 0.0f), {0, 0, 0}},
        {"final tie", 1, 3, {0.0f, 2.0f, 2.0f}, std::vector<float>(9, 0.0f), {1}},
        // Tag 2 at the end is reached equally from 1 and 2; the step maximum keeps 1.
        {"step tie", 2, 3, {0.0f, 1.0f, 1.0f, -5.0f, -5.0f, 3.0f}, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 2}},
        {"transition decides", 2, 2, {1.0f, 0.0f, 0.0f, 1.0f}, {0.0f, -3.0f, 0.0f, 0.0f}, {0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(crf_viterbi(c.emissions.data(), c.n, c.tags, c.transitions.data()), c.path) << c.name;
    }
    // A length of zero gives an empty path, even when both pointers are null.
    EXPECT_TRUE(crf_viterbi(nullptr, 0, 3, nullptr).empty());
}

}  // namespace
