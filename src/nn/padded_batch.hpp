#pragma once
// Sequences laid one after another ([total rows, width], as embedding lookups give them) and the same
// sequences padded with zeros into a batch [sequences, longest, width], longest first; rows() maps back.

#include <ATen/core/Tensor.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace quorvel::nn {

class PaddedBatch {
public:
    // `lengths` are non-increasing, each at least 1, and sum to flat's rows.
    PaddedBatch(const at::Tensor& flat, const std::vector<std::int64_t>& lengths);

    // The padded batch [sequences, longest, width], handed over so that it can go while rows() and mask()
    // are still read.
    at::Tensor take_padded() noexcept { return std::move(padded_); }
    // The real rows of a [sequences, longest, ...] tensor, one sequence after another: [total rows, ...].
    at::Tensor rows(const at::Tensor& batch) const;
    // True at real positions: [sequences, longest].
    at::Tensor mask() const;

private:
    std::vector<std::int64_t> rows_;  // positions in the [sequences * longest] grid
    at::Tensor row_index_;            // a view of rows_
    at::Tensor padded_;
    std::int64_t sequences_ = 0;
    std::int64_t longest_ = 0;
};

}  // namespace quorvel::nn
