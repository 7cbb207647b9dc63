/*
 * Looks up embedding rows with at::embedding, for a tensor of ids or for an id vector wrapped
 * without copying.
 */
#include "nn/embedding.hpp"

#include <ATen/ops/embedding.h>
#include <ATen/ops/from_blob.h>

namespace quorvel::nn {

at::Tensor id_tensor(const std::vector<std::int64_t>& ids) {
    // The tensor aliases the vector's storage; const_cast only fits from_blob's pointer type.
    return at::from_blob(const_cast<std::int64_t*>(ids.data()), {static_cast<std::int64_t>(ids.size())}, at::kLong);
}

at::Tensor Embedding::operator()(const at::Tensor& ids) const { return at::embedding(weight_, ids); }

at::Tensor Embedding::operator()(const std::vector<std::int64_t>& ids) const {
    return at::embedding(weight_, id_tensor(ids));
}

}  // namespace quorvel::nn
