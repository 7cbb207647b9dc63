#pragma once
// Random weights under names, as the layer tests' weight source.

#include <ATen/ATen.h>

#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bundle/tensor_view.hpp"
#include "nn/tensor_declaration.hpp"

namespace layer_test {

using ShapeError = quorvel::detail::TensorError;

// Scales of random LSTM weights: matrices normal * `weights` (divided by sqrt(width + hidden) when
// `by_width`, which keeps gates of any width neither saturated nor linear), biases normal * `biases`.
struct LstmScales {
    double weights = 0.3;
    double biases = 0.3;
    bool by_width = false;
};

struct Weights {
    std::map<std::string, at::Tensor> tensors;
    const at::Tensor& weight(const std::string& name) const { return tensors.at(name); }
    void set(const std::string& name, std::vector<std::int64_t> shape, double scale = 0.3) {
        tensors[name] = at::randn(shape) * scale;
    }
    // The flat LSTM weights under `prefix`.
    void lstm(const std::string& prefix, std::int64_t input, std::int64_t hidden, std::int64_t layers, bool bidirectional,
              LstmScales scales = {}) {
        const std::int64_t directions = bidirectional ? 2 : 1;
        const auto names = quorvel::detail::lstm_weight_names(prefix, layers, bidirectional);
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::int64_t layer = static_cast<std::int64_t>(i) / (4 * directions);
            const std::int64_t width = layer == 0 ? input : directions * hidden;
            const double scale =
                scales.by_width ? scales.weights / std::sqrt(static_cast<double>(width + hidden)) : scales.weights;
            switch (i % 4) {
                case 0: set(names[i], {4 * hidden, width}, scale); break;
                case 1: set(names[i], {4 * hidden, hidden}, scale); break;
                default: set(names[i], {4 * hidden}, scales.biases); break;
            }
        }
    }
};

// A layer as a model builds it: declared over `weights` (a misfit refused as `shape_error` + "'name'"), then
// loaded.
template <class Layer, class... Args>
Layer declared(const Weights& weights, const std::string& shape_error, Args&&... args) {
    Layer layer;
    quorvel::nn::TensorDeclaration tensors(
        [&weights](const std::string& name) {
            const auto found = weights.tensors.find(name);
            return found == weights.tensors.end() ? at::Tensor() : found->second;
        },
        {"missing: ", shape_error, "bad dtype: "});
    layer.declare(tensors, std::forward<Args>(args)...);
    tensors.load();
    return layer;
}

}  // namespace layer_test
