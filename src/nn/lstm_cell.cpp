#include "nn/lstm_cell.hpp"

#include <ATen/ATen.h>

#include <stdexcept>

namespace quorvel::nn {

LstmCell::LstmCell(const Lstm& lstm, std::int64_t index) : hidden_size_(lstm.config().hidden_size) {
    const LstmConfig& config = lstm.config();
    if (index < 0 || index >= config.layers || config.bidirectional || !config.biases) {
        throw std::logic_error("an LSTM cell is one layer of a unidirectional LSTM with biases");
    }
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

at::Tensor LstmCell::input_gates(const at::Tensor& x) const { return at::linear(x, weight_ih_, bias_ih_); }

LstmCellState LstmCell::step(const at::Tensor& input_gates, const at::Tensor& hidden, const at::Tensor& cell) const {
    at::Tensor gates = at::addmm(bias_hh_, hidden, weight_hh_.t());
    gates.add_(input_gates);
    // The cell candidate's tanh first, then one sigmoid over all gates (its candidate part goes unused).
    const std::int64_t h = hidden_size_;
    const at::Tensor candidate = at::tanh(gates.narrow(1, 2 * h, h));
    gates.sigmoid_();
    at::Tensor next_cell = gates.narrow(1, h, h) * cell;
    next_cell.addcmul_(gates.narrow(1, 0, h), candidate);
    at::Tensor next_hidden = at::tanh(next_cell).mul_(gates.narrow(1, 3 * h, h));
    return {std::move(next_hidden), std::move(next_cell)};
}

}  // namespace quorvel::nn
