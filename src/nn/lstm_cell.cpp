/*
 * Wraps one layer of an Lstm as a cell stepped by hand, in two forms: LstmCell computes with
 * LibTorch operators on tensors, and FusedLstmCell passes raw float32 rows to the fused kernels
 * over weights packed once in PackedGates. A caller first projects inputs (input_gates or
 * project_rows) and then calls step once per time step with that projection and the previous
 * state, since step adds only the hidden-hidden weight and bias. LstmCell::fused builds the fused
 * form only when all four weights are float32 on the CPU.
 */
#include "nn/lstm_cell.hpp"

#include <ATen/ATen.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace quorvel::nn {

FusedLstmCell::FusedLstmCell(const float* w_ih, const float* w_hh, const float* b_ih, const float* b_hh, int input,
                             int hidden)
    : kernels_(&kernel::kernels()), gates_(*kernels_, w_ih, w_hh, b_ih, b_hh, input, hidden) {}

// Row r is read from rows + r * input and its gates written at projected + r * gate_width; the
// kernel takes one pointer per row, so a single call projects all of them.
std::vector<float> FusedLstmCell::project_rows(const float* rows, std::size_t count) const {
    const kernel::GateView& view = gates_.view();
    std::vector<float> projected(count * gate_width());
    std::vector<const float*> in(count);
    std::vector<float*> out(count);
    for (std::size_t r = 0; r < count; ++r) {
        in[r] = rows + r * static_cast<std::size_t>(view.input);
        out[r] = projected.data() + r * gate_width();
    }
    kernels_->project(view, in.data(), count, out.data());
    return projected;
}

void FusedLstmCell::step(const float* const* h_prev, const float* const* projected, std::size_t count,
                         float* const* h_out, float* const* c) const {
    kernels_->step(gates_.view(), h_prev, projected, count, h_out, c);
}

LstmCell::LstmCell(const Lstm& lstm, std::int64_t index) : hidden_size_(lstm.config().hidden_size) {
    const LstmConfig& config = lstm.config();
    // Only this layout has exactly four params per layer (w_ih, w_hh, b_ih, b_hh), which is what
    // the stride below assumes.
    if (index < 0 || index >= config.layers || config.bidirectional || !config.biases) {
        throw std::logic_error("an LSTM cell is one layer of a unidirectional LSTM with biases");
    }
    // For example, layer 2 takes params 8 to 11.
    const auto first = static_cast<std::size_t>(4 * index);
    weight_ih_ = lstm.params()[first];
    weight_hh_ = lstm.params()[first + 1];
    bias_ih_ = lstm.params()[first + 2];
    bias_hh_ = lstm.params()[first + 3];
}

void LstmCell::declare(TensorDeclaration& tensors, const std::array<std::string, 4>& names, Dim input,
                       std::int64_t hidden) {
    hidden_size_ = hidden;
    tensors.tensor(names[0], {4 * hidden, std::move(input)}, weight_ih_);
    tensors.tensor(names[1], {4 * hidden, hidden}, weight_hh_);
    tensors.tensor(names[2], {4 * hidden}, bias_ih_);
    tensors.tensor(names[3], {4 * hidden}, bias_hh_);
}

std::shared_ptr<const FusedLstmCell> LstmCell::fused() const {
    const std::vector<at::Tensor> weights{weight_ih_, weight_hh_, bias_ih_, bias_hh_};
    const bool float32 = std::all_of(weights.begin(), weights.end(), [](const at::Tensor& w) {
        return w.defined() && w.scalar_type() == at::kFloat && w.device().is_cpu();
    });
    // Any non-float32 weight, any undefined weight or any weight off the CPU gives null.
    if (!float32) return nullptr;
    std::vector<at::Tensor> dense;
    // The contiguous temporaries only need to live through the constructor: PackedGates copies
    // their values into its own aligned storage.
    for (const at::Tensor& w : weights) dense.push_back(w.contiguous());
    return std::make_shared<const FusedLstmCell>(dense[0].data_ptr<float>(), dense[1].data_ptr<float>(),
                                                 dense[2].data_ptr<float>(), dense[3].data_ptr<float>(),
                                                 static_cast<int>(weight_ih_.size(1)), static_cast<int>(hidden_size_));
}

at::Tensor LstmCell::input_gates(const at::Tensor& x) const { return at::linear(x, weight_ih_, bias_ih_); }

LstmCellState LstmCell::step(const at::Tensor& input_gates, const at::Tensor& hidden, const at::Tensor& cell) const {
    // Starts from b_hh + h W_hh^T and adds the projected input, giving [K, 4H] gates in the order
    // input, forget, cell, output.
    at::Tensor gates = at::addmm(bias_hh_, hidden, weight_hh_.t());
    gates.add_(input_gates);
    // The cell candidate's tanh first, then one sigmoid over all gates (its candidate part goes unused).
    const std::int64_t h = hidden_size_;
    // With H = 3, the candidate is columns 6 to 8; sigmoid_ below overwrites those columns, so the
    // candidate is taken first.
    const at::Tensor candidate = at::tanh(gates.narrow(1, 2 * h, h));
    gates.sigmoid_();
    // Forms c' = f * c + i * g with f in columns H..2H and i in columns 0..H.
    at::Tensor next_cell = gates.narrow(1, h, h) * cell;
    next_cell.addcmul_(gates.narrow(1, 0, h), candidate);
    // Then h' = o * tanh(c'), with o in the last H columns.
    at::Tensor next_hidden = at::tanh(next_cell).mul_(gates.narrow(1, 3 * h, h));
    return {std::move(next_hidden), std::move(next_cell)};
}

}  // namespace quorvel::nn
