#pragma once
// A product's destination kept by the caller across a run of calls: a fresh block of a few megabytes
// would be mapped and faulted in by the allocator on every call, which can cost more than the product.

#include <ATen/core/Tensor.h>

#include <cstdint>

namespace quorvel::nn {

// A contiguous [rows, columns] view of the first values of `scratch`, which is made anew (of `options`)
// only when it holds fewer values or another dtype.
at::Tensor scratch_matrix(at::Tensor& scratch, std::int64_t rows, std::int64_t columns,
                          const at::TensorOptions& options);

}  // namespace quorvel::nn
