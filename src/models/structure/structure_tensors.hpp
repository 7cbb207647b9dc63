#pragma once
// What the sentiment and constituency declarations share: the range of sizes a configuration may give, and
// the tensors whose widths no configuration key gives but a later tensor must agree with (an embedding's
// width, a filter's channels), which the declaration takes from the bundle itself.

#include <ATen/core/Tensor.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "bundle/model_assets.hpp"
#include "bundle/tensor_view.hpp"
#include "nn/tensor_declaration.hpp"

namespace quorvel::detail {

// Any size from `low` to the largest a configuration may give, refused with `message` when one is given.
inline nn::Dim config_range(std::int64_t low, std::string_view message = {}) {
    nn::Dim dim = nn::Dim::at_least(low, message);
    dim.hi = kMaxConfigSize;
    return dim;
}

// Declares `name` of `shape` into `slot` and gives dimension `d` of the bundle's tensor of that name, for
// the tensors declared after it: 0 when the tensor lacks the dimension or holds a size beyond any
// configuration, which its own declaration then refuses; so sums of these sizes never overflow.
template <class Error>
std::int64_t declare_sized(nn::TensorDeclaration& tensors, const WeightTable<Error>& weights, std::string name,
                           nn::Shape shape, at::Tensor& slot, std::int64_t d) {
    tensors.tensor(name, std::move(shape), slot);
    const auto found = weights.weights().find(name);
    if (found == weights.weights().end() || found->second.dim() <= d) return 0;
    const std::int64_t size = found->second.size(d);
    return size >= 0 && size <= kMaxConfigSize ? size : 0;
}

}  // namespace quorvel::detail
