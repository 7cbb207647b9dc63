#pragma once
// One step of a one-layer, one-direction LSTM, for decoders that feed each output back in: the weights of
// an nn::Lstm (checked when it was built) without the setup that a sequence run pays on every call. The
// input projection is separate, so that a decoder can project every possible input once and look the
// rows up per step.

#include <ATen/core/Tensor.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "nn/lstm.hpp"
#include "nn/lstm_fused.hpp"
#include "nn/tensor_declaration.hpp"

namespace quorvel::nn {

// A cell over raw float32 rows with the fused kernels of lstm_kernels.hpp: the weights packed once, so that
// a decoder's step over a few rows is one kernel call (gates, cell and hidden state in one pass) instead of
// a dozen operators. A row's result does not depend on the other rows of the call.
class FusedLstmCell {
public:
    // LibTorch's layout, as LstmCell holds it: w_ih [4H, input], w_hh [4H, H], biases [4H].
    FusedLstmCell(const float* w_ih, const float* w_hh, const float* b_ih, const float* b_hh, int input, int hidden);

    // Floats of a projected row (the four gates, padded) and of a cell-state row (H, padded).
    std::size_t gate_width() const noexcept { return static_cast<std::size_t>(kernel::gate_width(gates_.view())); }
    std::size_t cell_width() const noexcept { return static_cast<std::size_t>(gates_.view().padded); }
    // b_ih + b_hh + row W_ih^T for each of `count` contiguous rows of `input` floats, gate_width floats each.
    std::vector<float> project_rows(const float* rows, std::size_t count) const;
    // For `count` rows: the gates from projected[r] and h_prev[r] (H floats), c[r] (cell_width floats, zero
    // past H) updated in place and h_out[r] (H floats, not overlapping any h_prev row) written.
    void step(const float* const* h_prev, const float* const* projected, std::size_t count, float* const* h_out,
              float* const* c) const;

private:
    const kernel::Kernels* kernels_;
    PackedGates gates_;
};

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

    // The cell for the fused kernels (its weights packed once more) when every weight is float32 on the CPU;
    // null otherwise.
    std::shared_ptr<const FusedLstmCell> fused() const;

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
