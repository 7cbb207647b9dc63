#include "nn/lstm_cell.hpp"

#include <ATen/ATen.h>

#include <stdexcept>

namespace quorvel::nn {

LstmCell::LstmCell(const Lstm& layer) : hidden_size_(layer.config().hidden_size) {
    const LstmConfig& config = layer.config();
    if (config.layers != 1 || config.bidirectional || !config.biases) {
        throw std::logic_error("an LSTM cell needs one layer, one direction and biases");
    }
    weight_ih_ = layer.params()[0];
    weight_hh_ = layer.params()[1];
    bias_ih_ = layer.params()[2];
    bias_hh_ = layer.params()[3];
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
