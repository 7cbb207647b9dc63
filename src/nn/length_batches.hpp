#pragma once
// Longest-first batching shared by every model with a batch form: items are ordered by length, longest
// first, with a stable sort (equal lengths keep input order), and cut into consecutive batches bounded by
// an item count and a budget on the padded size (items times the batch's first, longest length). Results
// go back to input order through `order`. No tensors here.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel::nn {

struct LengthBatches {
    // Input positions, longest first.
    std::vector<std::size_t> order;
    // Batch b holds order[starts[b]] .. order[starts[b + 1] - 1]; starts ends with order.size().
    std::vector<std::size_t> starts;

    std::size_t count() const noexcept { return starts.empty() ? 0 : starts.size() - 1; }
    std::size_t begin(std::size_t batch) const { return starts[batch]; }
    std::size_t end(std::size_t batch) const { return starts[batch + 1]; }
    std::size_t size(std::size_t batch) const { return starts[batch + 1] - starts[batch]; }
};

// The stable longest-first order of `lengths`.
std::vector<std::size_t> longest_first(const std::vector<std::size_t>& lengths);

// Batches of at most `max_items` items (0: no limit) whose padded size, items times the first item's
// length, stays within `max_padded` (0: no budget); a single item over the budget gets a batch of its own.
LengthBatches length_batches(const std::vector<std::size_t>& lengths, std::size_t max_items,
                             std::size_t max_padded = 0);

}  // namespace quorvel::nn
