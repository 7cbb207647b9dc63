#pragma once
// One step of a one-layer, one-direction LSTM, for decoders that feed each output back in: the weights of
// an nn::Lstm (checked when it was built) without the setup that a sequence run pays on every call. The
// input projection is separate, so that a decoder can project every possible input once and look the
// rows up per step.

#include <ATen/core/Tensor.h>

#include <array>
#include <string>

#include "nn/lstm.hpp"
#include "nn/tensor_declaration.hpp"

namespace quorvel::nn {

struct LstmCellState {
    at::Tensor hidden;  // [K, H]
    at::Tensor cell;    // [K, H]
};

class LstmCell {
public:
    LstmCell() = default;
    // Layer `index` of a unidirectional LSTM with biases (its weights are shared, not copied).
    explicit LstmCell(const Lstm& lstm, std::int64_t index = 0);

    // Declares the cell's own four weights under the given names (input-hidden and hidden-hidden weights,
    // then their biases): [4H, input], [4H, H], [4H], [4H].
    void declare(TensorDeclaration& tensors, const std::array<std::string, 4>& names, Dim input, std::int64_t hidden);

    // x W_ih^T + b_ih: [..., input] to [..., 4H], gates in the order input, forget, cell, output.
    at::Tensor input_gates(const at::Tensor& x) const;
    // The next state from projected inputs [K, 4H] and the state [K, H] each.
    LstmCellState step(const at::Tensor& input_gates, const at::Tensor& hidden, const at::Tensor& cell) const;

    bool defined() const noexcept { return weight_hh_.defined(); }
    std::int64_t hidden_size() const noexcept { return hidden_size_; }

private:
    at::Tensor weight_ih_;
    at::Tensor weight_hh_;
    at::Tensor bias_ih_;
    at::Tensor bias_hh_;
    std::int64_t hidden_size_ = 0;
};

}  // namespace quorvel::nn
