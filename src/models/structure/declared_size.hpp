#pragma once
// Sizes that a network's declaration takes from the bundle itself, for tensors whose widths no
// configuration key gives but a later tensor must agree with (an embedding's width, a filter's channels),
// and the range of sizes a configuration may give.

#include <ATen/core/Tensor.h>

#include <cstdint>
#include <string>
#include <string_view>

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

// Dimension `d` of the bundle tensor `name`, declared before the tensors it sizes: 0 when the tensor is
// absent, lacks the dimension or holds a size beyond any configuration, which that tensor's own
// declaration then refuses; so sums of these sizes never overflow.
template <class Error>
std::int64_t declared_size(const WeightTable<Error>& weights, const std::string& name, std::int64_t d) {
    const auto found = weights.weights().find(name);
    if (found == weights.weights().end() || found->second.dim() <= d) return 0;
    const std::int64_t size = found->second.size(d);
    return size >= 0 && size <= kMaxConfigSize ? size : 0;
}

}  // namespace quorvel::detail
