#include "nn/highway_lstm.hpp"

#include <ATen/ATen.h>

#include <stdexcept>

namespace quorvel::nn {

void HighwayLstm::check_states(const at::Tensor& h, const at::Tensor& c, const std::string& h_name,
                               const std::string& c_name, std::int64_t layers, std::int64_t hidden_size,
                               std::string_view shape_error, Failure fail) {
    auto fits = [&](const at::Tensor& state) {
        return state.dim() == 3 && state.size(0) == 2 * layers && state.size(1) == 1 && state.size(2) == hidden_size;
    };
    const std::string* bad = !fits(h) ? &h_name : (!fits(c) ? &c_name : nullptr);
    if (bad != nullptr) {
        fail(std::string(shape_error) + "'" + *bad + "'");
        throw std::logic_error("highway LSTM shape failure handler returned");
    }
}

at::Tensor HighwayLstm::operator()(at::Tensor x, at::IntArrayRef lengths) const {
    for (const HighwayLstmLayer& layer : layers_) {
        const std::int64_t batch = x.size(0);
        const std::int64_t hidden = layer.hidden0.size(2);
        const at::Tensor h0 = layer.hidden0.expand({2, batch, hidden}).contiguous();
        const at::Tensor c0 = layer.cell0.expand({2, batch, hidden}).contiguous();
        const at::Tensor out = layer.lstm.run(x, lengths, h0, c0).output;
        x = out + at::sigmoid(layer.gate(x)) * at::tanh(layer.highway(x));
    }
    return x;
}

}  // namespace quorvel::nn
