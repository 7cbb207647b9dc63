// Tree decoding against exhaustive search over every single-root tree, and the tie-breaking cases.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "support/expect_error.hpp"
#include "decode/spanning_tree.hpp"
#include "tie_cases.hpp"
#include "quorvel/models.hpp"

namespace {

using quorvel::DepparseModelError;
using quorvel::detail::decode_single_root;
using quorvel::detail::decode_tree;
using quorvel::detail::ScoreMatrix;
using quorvel::testing::expect_error;
using Heads = std::vector<std::int64_t>;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds a square matrix from rows; it reads rows.size() columns from each row.
ScoreMatrix matrix(const std::vector<std::vector<double>>& rows) {
    ScoreMatrix m(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t j = 0; j < rows.size(); ++j) m.at(i, j) = rows[i][j];
    }
    return m;
}

// Rows normalised like the scorer's output: log-softmax of random logits, the diagonal impossible.
ScoreMatrix random_log_probabilities(std::size_t n, std::mt19937& rng, bool integers) {
    std::normal_distribution<double> normal(0.0, 2.0);
    std::uniform_int_distribution<int> small(-3, 0);
    ScoreMatrix m(n);
    for (std::size_t i = 0; i < n; ++i) {
        double total = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            if (j == i) continue;
            m.at(i, j) = integers ? small(rng) : normal(rng);
            total += std::exp(m.at(i, j));
        }
        for (std::size_t j = 0; j < n; ++j) {
            m.at(i, j) = j == i ? -kInf : (integers ? m.at(i, j) - 1.0 : m.at(i, j) - std::log(total));
        }
    }
    return m;
}

// A cycle never reaches 0, so its walk stops once steps passes n and the check fails. For heads
// {0, 2, 1}, word 1 leads to 2 and back to 1.
bool single_root_tree(const Heads& heads) {
    const std::size_t n = heads.size();
    std::size_t roots = 0;
    for (std::size_t i = 1; i < n; ++i) {
        if (heads[i] == 0) ++roots;
        // Walking up from i must reach the root within n steps.
        std::size_t node = i;
        std::size_t steps = 0;
        while (node != 0 && steps <= n) {
            node = static_cast<std::size_t>(heads[node]);
            ++steps;
        }
        if (node != 0) return false;
    }
    return roots == 1;
}

// Sums m(dependent, head) for words 1 onward: rows are dependents, columns are heads, and the root
// row is never used.
double tree_score(const ScoreMatrix& m, const Heads& heads) {
    double score = 0.0;
    for (std::size_t i = 1; i < heads.size(); ++i) score += m.at(i, static_cast<std::size_t>(heads[i]));
    return score;
}

// Every head assignment of the words, keeping the best single-root tree (the first found on equal scores).
Heads best_single_root_tree(const ScoreMatrix& m, double& best_score) {
    const std::size_t n = m.size;
    Heads heads(n, 0);
    Heads best;
    best_score = -kInf;
    while (true) {
        bool self = false;
        // Skips assignments where some word heads itself.
        for (std::size_t i = 1; i < n; ++i) self = self || heads[i] == static_cast<std::int64_t>(i);
        if (!self && single_root_tree(heads)) {
            const double score = tree_score(m, heads);
            // The strict > keeps the first tree found among equal scores.
            if (best.empty() || score > best_score) {
                best_score = score;
                best = heads;
            }
        }
        // Odometer over heads[1..n-1], each from 0 to n-1: n^(n-1) assignments, so 8 positions
        // give 8^7 = 2,097,152.
        std::size_t position = 1;
        while (position < n && ++heads[position] == static_cast<std::int64_t>(n)) heads[position++] = 0;
        if (position == n) break;
    }
    return best;
}

TEST(SpanningTree, SingleRootEqualsExhaustiveSearch) {
    std::mt19937 rng(11);
    for (std::size_t words = 1; words <= 7; ++words) {
        // The trial count shrinks as the exhaustive search grows.
        const int trials = words <= 5 ? 60 : (words == 6 ? 12 : 4);
        for (int trial = 0; trial < trials; ++trial) {
            // One more position than words, because position 0 is the root.
            const ScoreMatrix m = random_log_probabilities(words + 1, rng, false);
            double best = 0.0;
            const Heads expected = best_single_root_tree(m, best);
            const Heads heads = decode_single_root(m);
            EXPECT_EQ(heads, expected) << words << " words, trial " << trial;
        }
    }
}

TEST(SpanningTree, SingleRootIsOptimalUnderTies) {
    // Integer scores tie often: whichever tree wins, it is a single-root tree of the best score.
    std::mt19937 rng(5);
    for (std::size_t words = 2; words <= 6; ++words) {
        for (int trial = 0; trial < 30; ++trial) {
            const ScoreMatrix m = random_log_probabilities(words + 1, rng, true);
            double best = 0.0;
            // Only the best score is used here: under ties the decoder may choose a different tree
            // of equal score.
            best_single_root_tree(m, best);
            const Heads heads = decode_single_root(m);
            ASSERT_TRUE(single_root_tree(heads)) << ::testing::PrintToString(heads);
            EXPECT_EQ(tree_score(m, heads), best) << words << " words, trial " << trial;
        }
    }
}

TEST(SpanningTree, TiesBreakAsTheReferenceBreaksThem) {
    // Among equal trees only the tie rules choose; the eager reference follows the same rules.
    const auto& cases = tie_cases::ties().at("trees").as_array();
    // Requires at least 100 cases so that the loop cannot pass on a short list.
    ASSERT_GE(cases.size(), 100u);
    std::size_t index = 0;
    for (const auto& entry : cases) {
        const ScoreMatrix m = tie_cases::score_matrix(entry.at("rows"));
        if (const auto* error = entry.find("error")) {
            expect_error<DepparseModelError>([&] { decode_single_root(m); }, error->as_string());
        } else {
            EXPECT_EQ(decode_single_root(m), tie_cases::integers(entry.at("heads"))) << "case " << index;
        }
        ++index;
    }
}

TEST(SpanningTree, DecodesTheDocumentedCases) {
    struct Case {
        const char* name;
        std::vector<std::vector<double>> rows;
        bool single_root;
        Heads heads;
    };
    // In "row tie goes to the lowest column", word 2 finds heads 1 and 3 both at -0.5, and word 3
    // finds heads 1 and 2 tied the same way. Both take 1, giving {0, 0, 1, 1}. In "two roots
    // without the bias", decode_tree lets both words take the root at -0.1 each.
    const Case cases[] = {
        {"one word", {{0.5, -1.0}, {-2.0, -kInf}}, true, {0, 0}},
        {"cycle contracted", {{-kInf, -kInf, -kInf}, {-1, -kInf, -0.1}, {-2, -0.2, -kInf}}, false, {0, 0, 1}},
        {"two roots without the bias", {{-kInf, -1, -1}, {-0.1, -kInf, -3}, {-0.1, -3, -kInf}}, false, {0, 0, 0}},
        // The bias of 3 x (-3) forms the cycle {1, 2}; both entries tie at -12.1 and member 1 enters.
        {"entry tie keeps the first member", {{-kInf, -1, -1}, {-0.1, -kInf, -3}, {-0.1, -3, -kInf}}, true, {0, 0, 1}},
        {"row tie goes to the lowest column", {{0, 0, 0, 0}, {-1, -kInf, -1, -1}, {-2, -0.5, -kInf, -0.5}, {-2, -0.5, -0.5, -kInf}},
         false, {0, 0, 1, 1}},
        {"all impossible row takes the root", {{0, 0, 0}, {-kInf, -kInf, -kInf}, {-1, -0.5, -kInf}}, false, {0, 0, 1}},
        // Greedy heads hold two cycles, {1, 2} and {3, 4}; the one with the higher lowest position goes first.
        {"two cycles",
         {{0, 0, 0, 0, 0},
          {-5, -kInf, -1, -9, -9},
          {-6, -1, -kInf, -9, -9},
          {-9, -2, -9, -kInf, -1},
          {-9, -9, -9, -1, -kInf}},
         true, {0, 0, 1, 1, 3}},
        // Equal trees: contracting the later cycle first decides which one comes out.
        {"contraction order under ties",
         {{-4, -2, -3, -3, -2, -1},
          {-1, -4, -2, -4, -4, -1},
          {-1, -1, -3, -3, -3, -3},
          {-1, -2, -3, -3, -1, -4},
          {-3, -2, -4, -1, -2, -2},
          {-4, -3, -1, -2, -4, -1}},
         true, {0, 5, 1, 0, 3, 3}},
    };
    for (const Case& c : cases) {
        const ScoreMatrix m = matrix(c.rows);
        // single_root selects decode_single_root; otherwise decode_tree, which allows several
        // words under the root.
        EXPECT_EQ(c.single_root ? decode_single_root(m) : decode_tree(m), c.heads) << c.name;
    }
}

TEST(SpanningTree, RefusesScoresWithoutATree) {
    // An empty matrix, or one holding only infinities and NaN, has no finite score and is refused.
    expect_error<DepparseModelError>([] { decode_single_root(ScoreMatrix()); },
                                     "dependency scores contain no finite value");
    expect_error<DepparseModelError>([] { decode_single_root(matrix({{-kInf, kInf}, {std::nan(""), -kInf}})); },
                                     "dependency scores contain no finite value");
    // A 1x1 matrix has a finite score but no word to attach, so it cannot produce one root.
    expect_error<DepparseModelError>([] { decode_single_root(matrix({{0.0}})); },
                                     "single-root dependency decoding did not produce one root");
    expect_error<DepparseModelError>([] { decode_tree(ScoreMatrix()); }, "cannot decode an empty score row");
    // Words that can only attach to the root cannot share it.
    expect_error<DepparseModelError>(
        [] { decode_single_root(matrix({{0, 0, 0}, {-1, -kInf, -kInf}, {-1, -kInf, -kInf}})); },
        "single-root dependency decoding did not produce one root");
}

}  // namespace
