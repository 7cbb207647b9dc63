/*
 * Computes a stable longest-first order and cuts it into batches, each bounded by an item limit
 * and a padded-size budget measured by its first, longest item.
 */
#include "nn/length_batches.hpp"

#include <algorithm>
#include <numeric>

namespace quorvel::nn {

std::vector<std::size_t> longest_first(const std::vector<std::size_t>& lengths) {
    std::vector<std::size_t> order(lengths.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return lengths[a] > lengths[b]; });
    return order;
}

LengthBatches length_batches(const std::vector<std::size_t>& lengths, std::size_t max_items,
                             std::size_t max_padded) {
    LengthBatches batches;
    batches.order = longest_first(lengths);
    const std::size_t n = batches.order.size();
    std::size_t start = 0;
    while (start < n) {
        batches.starts.push_back(start);
        const std::size_t longest = lengths[batches.order[start]];
        std::size_t take = n - start;
        if (max_items != 0) take = std::min(take, max_items);
        // A budget of 1000 with a longest length of 30 allows 33 items; a longest length of 2000
        // gives max(1, 0) = 1, a batch of its own. Length 0 skips the budget instead of dividing
        // by zero.
        if (max_padded != 0 && longest != 0) take = std::min(take, std::max<std::size_t>(1, max_padded / longest));
        start += take;
    }
    // The closing entry lets end(b) read starts[b + 1] for the last batch as well.
    batches.starts.push_back(n);
    return batches;
}

}  // namespace quorvel::nn
