#pragma once
// Stacked highway LSTM layers: each runs a one-layer bidirectional LSTM over its input x and adds
// sigmoid(gate(x)) * tanh(highway(x)) of that same input. The part-of-speech tagger and the dependency
// parser stack them. Packed runs skip padding in the recurrence and in the highway term, so padded steps
// of the output are zeros.

#include <ATen/core/Tensor.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nn/linear.hpp"
#include "nn/lstm.hpp"

namespace quorvel::nn {

struct HighwayLstmLayer {
    Lstm lstm;
    at::Tensor hidden0;  // [2, 1, H]: forward and reverse initial states, expanded over the batch
    at::Tensor cell0;
    Linear highway;
    Linear gate;
};

class HighwayLstm {
public:
    HighwayLstm() = default;
    explicit HighwayLstm(std::vector<HighwayLstmLayer> layers) : layers_(std::move(layers)) {}

    // Layers 0 .. layers - 1 under `prefix` ("taggerlstm" reads "taggerlstm.lstm.<i>.lstm.*",
    // "taggerlstm.highway.<i>.*", "taggerlstm.gate.<i>.*" and rows 2i, 2i + 1 of "taggerlstm_h_init" and
    // "taggerlstm_c_init"); the first layer's input width is refused with `input_message` when given.
    void declare(TensorDeclaration& tensors, const std::string& prefix, std::int64_t layers, std::int64_t input_size,
                 std::int64_t hidden_size, std::string_view input_message = {});

    // x [B, T, input] to [B, T, 2H]; `lengths` (B values, non-increasing or not) packs the recurrence.
    // A caller that moves its input in lets it go once the first layer is done.
    at::Tensor operator()(at::Tensor x, at::IntArrayRef lengths = {}) const;

    std::size_t layers() const noexcept { return layers_.size(); }

private:
    std::vector<HighwayLstmLayer> layers_;
    std::vector<at::Tensor> states_;  // the whole initial states while being declared
};

}  // namespace quorvel::nn
