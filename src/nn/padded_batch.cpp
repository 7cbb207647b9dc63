/*
 * Pads rows laid end to end into a zero-filled [sequences, longest, width] batch, keeping each
 * real row's grid position so that rows() gathers batch-shaped outputs back into flat order and
 * mask() marks the real positions.
 */
#include "nn/padded_batch.hpp"

#include <ATen/ATen.h>

namespace quorvel::nn {

PaddedBatch::PaddedBatch(const at::Tensor& flat, const std::vector<std::int64_t>& lengths)
    : sequences_(static_cast<std::int64_t>(lengths.size())), longest_(lengths.empty() ? 0 : lengths.front()) {
    rows_.reserve(static_cast<std::size_t>(flat.size(0)));
    for (std::int64_t j = 0; j < sequences_; ++j) {
        // Row t of sequence j goes to j * longest + t: lengths {3, 1} give rows_ {0, 1, 2, 3}.
        for (std::int64_t t = 0; t < lengths[static_cast<std::size_t>(j)]; ++t) rows_.push_back(j * longest_ + t);
    }
    row_index_ = at::from_blob(rows_.data(), {static_cast<std::int64_t>(rows_.size())}, at::kLong);
    padded_ = flat.new_zeros({sequences_ * longest_, flat.size(1)});
    padded_.index_copy_(0, row_index_, flat);
    padded_ = padded_.view({sequences_, longest_, flat.size(1)});
}

at::Tensor PaddedBatch::rows(const at::Tensor& batch) const {
    std::vector<std::int64_t> sizes = batch.sizes().vec();
    sizes.erase(sizes.begin());
    // Merges the two leading dimensions: [2, 3, ...] becomes [6, ...] before the real rows are
    // gathered.
    sizes.front() = sequences_ * longest_;
    return batch.reshape(sizes).index_select(0, row_index_);
}

at::Tensor PaddedBatch::mask() const {
    at::Tensor mask = at::zeros({sequences_ * longest_}, at::kBool);
    mask.index_fill_(0, row_index_, true);
    return mask.view({sequences_, longest_});
}

}  // namespace quorvel::nn
