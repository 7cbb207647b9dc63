#pragma once
// Stacked highway LSTM layers: each runs a one-layer bidirectional LSTM over its input x and adds
// sigmoid(gate(x)) * tanh(highway(x)) of that same input. The part-of-speech tagger and the dependency
// parser stack them. Packed runs skip padding in the recurrence; padded rows still get the highway term.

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
    // "taggerlstm_c_init"). Weights and states of the wrong shape throw Error(shape_error + "'" + name + "'").
    template <class Error, class Weights>
    static HighwayLstm from(const Weights& weights, std::string_view prefix, std::int64_t layers,
                            std::int64_t input_size, std::int64_t hidden_size, std::string_view shape_error) {
        const std::string base(prefix);
        const std::string h_name = base + "_h_init";
        const std::string c_name = base + "_c_init";
        const at::Tensor& h = weights.weight(h_name);
        const at::Tensor& c = weights.weight(c_name);
        check_states(h, c, h_name, c_name, layers, hidden_size, shape_error,
                     [](const std::string& message) { throw Error(message); });
        std::vector<HighwayLstmLayer> stack;
        stack.reserve(static_cast<std::size_t>(layers));
        for (std::int64_t i = 0; i < layers; ++i) {
            const std::string index = std::to_string(i);
            LstmConfig config;
            config.input_size = i == 0 ? input_size : 2 * hidden_size;
            config.hidden_size = hidden_size;
            HighwayLstmLayer layer;
            layer.lstm = Lstm::from<Error>(weights, base + ".lstm." + index + ".lstm.", config, shape_error);
            layer.hidden0 = h.narrow(0, 2 * i, 2);
            layer.cell0 = c.narrow(0, 2 * i, 2);
            layer.highway = Linear::from(weights, base + ".highway." + index + ".");
            layer.gate = Linear::from(weights, base + ".gate." + index + ".");
            stack.push_back(std::move(layer));
        }
        return HighwayLstm(std::move(stack));
    }

    // Declares the same layers; the first layer's input width is refused with `input_message` when given.
    void declare(TensorDeclaration& tensors, const std::string& prefix, std::int64_t layers, std::int64_t input_size,
                 std::int64_t hidden_size, std::string_view input_message = {});

    // x [B, T, input] to [B, T, 2H]; `lengths` (B values, non-increasing or not) packs the recurrence.
    at::Tensor operator()(at::Tensor x, at::IntArrayRef lengths = {}) const;

    std::size_t layers() const noexcept { return layers_.size(); }

private:
    using Failure = void (*)(const std::string& message);
    // LibTorch's LSTM reads initial states without checking their shape, so they are checked here.
    static void check_states(const at::Tensor& h, const at::Tensor& c, const std::string& h_name,
                             const std::string& c_name, std::int64_t layers, std::int64_t hidden_size,
                             std::string_view shape_error, Failure fail);

    std::vector<HighwayLstmLayer> layers_;
    std::vector<at::Tensor> states_;  // the whole initial states while being declared
};

}  // namespace quorvel::nn
