/*
 * Hands out [rows, columns] views of a caller-kept buffer, reallocated only when too small or of
 * another dtype, so a larger buffer keeps serving smaller requests.
 */
#include "nn/scratch_matrix.hpp"

#include <ATen/ATen.h>

namespace quorvel::nn {

at::Tensor scratch_matrix(at::Tensor& scratch, std::int64_t rows, std::int64_t columns,
                          const at::TensorOptions& options) {
    const std::int64_t values = rows * columns;
    if (!scratch.defined() || scratch.numel() < values || scratch.scalar_type() != options.dtype()) {
        scratch = at::empty({values}, options);
    }
    return scratch.narrow(0, 0, values).view({rows, columns});
}

}  // namespace quorvel::nn
