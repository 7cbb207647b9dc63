#pragma once
// The recurrent weights of the folder's networks that run their own loops on the fused kernels (language
// identification, segmentation): a bidirectional stack with biases in the flat order of the LSTM operator,
// declared into plain views, without the shared layer's packed copy, which these networks never run.

#include <ATen/ATen.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bundle/tensor_view.hpp"
#include "nn/tensor_declaration.hpp"

namespace quorvel::detail {

// Requires every weight of the stack in the flat order, one name at a time, so that a layer count the
// configuration does not bound runs no further than the tensors there are, and the first missing one is
// the one named.
inline void require_bidirectional_lstm(const nn::TensorDeclaration& tensors, const std::string& prefix,
                                       std::int64_t layers) {
    for (std::int64_t layer = 0; layer < layers; ++layer) {
        for (const std::string& name : lstm_layer_weight_names(prefix, layer, true)) tensors.require(name);
    }
}

// Declares the stack in the flat order; its layer count must be bounded already (by the configuration or by
// require_bidirectional_lstm), since every name is listed first.
inline void declare_bidirectional_lstm(nn::TensorDeclaration& tensors, const std::string& prefix, std::int64_t layers,
                                       std::int64_t input, std::int64_t hidden, std::vector<at::Tensor>& views) {
    const std::vector<std::string> names = lstm_weight_names(prefix, layers, true);
    views.assign(names.size(), at::Tensor());
    for (std::size_t index = 0; index < names.size(); ++index) {
        const std::size_t layer = index / 8;
        const std::size_t part = index % 4;
        nn::Shape shape;
        if (part == 0) {
            shape = {4 * hidden, layer > 0 ? 2 * hidden : input};
        } else if (part == 1) {
            shape = {4 * hidden, hidden};
        } else {
            shape = {4 * hidden};
        }
        tensors.tensor(names[index], std::move(shape), views[index]);
    }
}

}  // namespace quorvel::detail
