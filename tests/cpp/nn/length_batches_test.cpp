// Longest-first batching under an item count and a padded-size budget.

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "nn/length_batches.hpp"

namespace {

using Batches = std::vector<std::vector<std::size_t>>;

Batches batches_of(const std::vector<std::size_t>& lengths, std::size_t max_items, std::size_t max_padded) {
    const auto cut = quorvel::nn::length_batches(lengths, max_items, max_padded);
    Batches result;
    for (std::size_t b = 0; b < cut.count(); ++b) {
        result.emplace_back(cut.order.begin() + static_cast<std::ptrdiff_t>(cut.begin(b)),
                            cut.order.begin() + static_cast<std::ptrdiff_t>(cut.end(b)));
    }
    return result;
}

TEST(NnLengthBatches, CutsTheLongestFirstOrder) {
    struct Case {
        std::vector<std::size_t> lengths;
        std::size_t max_items;
        std::size_t max_padded;
        Batches expected;
    };
    const std::vector<Case> cases = {
        {{}, 4, 0, {}},
        {{3, 5, 5, 1}, 2, 0, {{1, 2}, {0, 3}}},              // equal lengths keep input order
        {{3, 5, 5, 1}, 0, 0, {{1, 2, 0, 3}}},                // no limits: one batch
        {{4, 4, 4, 4, 4}, 10, 12, {{0, 1, 2}, {3, 4}}},      // 3 x 4 fits a budget of 12, 4 x 4 does not
        {{2, 30, 3}, 10, 12, {{1}, {2, 0}}},                 // an item over the budget goes alone
        {{2, 9, 3, 3}, 2, 12, {{1}, {2, 3}, {0}}},           // both limits at once
        {{0, 2, 0}, 5, 4, {{1, 0}, {2}}},                    // empty items sort last
        // Past 16 items too, where an unstable sort would reorder equal lengths.
        {{1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3},
         0,
         0,
         {{2, 5, 8, 11, 14, 17, 20, 23, 26, 29, 1, 4, 7, 10, 13, 16, 19, 22, 25, 28, 0, 3, 6, 9, 12, 15, 18, 21, 24, 27}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(batches_of(c.lengths, c.max_items, c.max_padded), c.expected)
            << c.lengths.size() << " items, " << c.max_items << ", " << c.max_padded;
    }
}

}  // namespace
