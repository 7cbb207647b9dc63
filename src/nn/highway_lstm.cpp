#include "nn/highway_lstm.hpp"

#include <ATen/ATen.h>

#include <stdexcept>
#include <utility>

namespace quorvel::nn {

void HighwayLstm::declare(TensorDeclaration& tensors, const std::string& prefix, std::int64_t layers,
                          std::int64_t input_size, std::int64_t hidden_size, std::string_view input_message) {
    const std::string lstm_prefix = prefix + ".lstm.";
    for (std::int64_t i = 0; i < layers; ++i) tensors.require(lstm_prefix + std::to_string(i) + ".lstm.weight_ih_l0");
    if (layers < 1) tensors.refuse_shape(prefix + "_h_init");
    // [2 * layers, 1, H]: each layer's forward and reverse initial states.
    states_.assign(2, at::Tensor());
    tensors.tensor(prefix + "_h_init", {2 * layers, 1, hidden_size}, states_[0]);
    tensors.tensor(prefix + "_c_init", {2 * layers, 1, hidden_size}, states_[1]);
    layers_.assign(static_cast<std::size_t>(layers), HighwayLstmLayer());
    for (std::int64_t i = 0; i < layers; ++i) {
        const std::string index = std::to_string(i);
        HighwayLstmLayer& layer = layers_[static_cast<std::size_t>(i)];
        LstmConfig config;
        config.input_size = i == 0 ? input_size : 2 * hidden_size;
        config.hidden_size = hidden_size;
        layer.lstm.declare(tensors, lstm_prefix + index + ".lstm.", config, i == 0 ? input_message : std::string_view());
        layer.highway.declare(tensors, prefix + ".highway." + index + ".", 2 * hidden_size, config.input_size);
        layer.gate.declare(tensors, prefix + ".gate." + index + ".", 2 * hidden_size, config.input_size);
    }
    tensors.then([this] {
        for (std::size_t i = 0; i < layers_.size(); ++i) {
            layers_[i].hidden0 = states_[0].narrow(0, 2 * static_cast<std::int64_t>(i), 2);
            layers_[i].cell0 = states_[1].narrow(0, 2 * static_cast<std::int64_t>(i), 2);
        }
        states_.clear();
    });
}

namespace {

// The gated highway term is added to the recurrent output in blocks of this many rows, so that its two
// wide products never exist for a whole batch beside the layer's input and output. Blocks start at
// multiples of it and the last one ends where the batch does; a last block shorter than kFewestRows joins
// the one before it. A row's values equal those of one product over the whole batch within the library's
// rounding, which depends on the CPU's kernels and on where the library cuts a product: no bits are promised.
constexpr std::int64_t kHighwayRows = 256;
constexpr std::int64_t kFewestRows = 64;

// The rows of a [B, T] grid that hold a step of their sequence, in order, for lengths the recurrence has
// checked; undefined when every row does, so that a batch without padding keeps the plain path.
at::Tensor real_rows(std::int64_t batch, std::int64_t steps, at::IntArrayRef lengths) {
    if (lengths.empty()) return {};
    std::int64_t total = 0;
    for (const std::int64_t n : lengths) total += n;
    if (total == batch * steps) return {};
    at::Tensor rows = at::empty({total}, at::kLong);
    std::int64_t* out = rows.data_ptr<std::int64_t>();
    for (std::int64_t b = 0; b < batch; ++b) {
        for (std::int64_t t = 0; t < lengths[static_cast<std::size_t>(b)]; ++t) *out++ = b * steps + t;
    }
    return rows;
}

}  // namespace

at::Tensor HighwayLstm::operator()(at::Tensor x, at::IntArrayRef lengths) const {
    // Padded rows get no highway term: no caller reads them, and in a batch of sentences of mixed lengths
    // they can outnumber the real ones. Their output stays the recurrence's zeros. The real rows are listed
    // once the first layer's recurrence has checked the lengths.
    at::Tensor real;
    for (std::size_t i = 0; i < layers_.size(); ++i) {
        const HighwayLstmLayer& layer = layers_[i];
        const std::int64_t batch = x.size(0);
        const std::int64_t hidden = layer.hidden0.size(2);
        const at::Tensor h0 = layer.hidden0.expand({2, batch, hidden}).contiguous();
        const at::Tensor c0 = layer.cell0.expand({2, batch, hidden}).contiguous();
        at::Tensor out = layer.lstm.run(x, lengths, h0, c0).output.contiguous();
        if (i == 0) real = real_rows(batch, x.size(1), lengths);
        const std::int64_t grid = batch * x.size(1);
        const at::Tensor input = x.reshape({grid, x.size(2)});
        const at::Tensor sums = out.view({grid, out.size(2)});
        const std::int64_t rows = real.defined() ? real.size(0) : grid;
        for (std::int64_t begin = 0; begin < rows;) {
            const std::int64_t end = rows - begin < kHighwayRows + kFewestRows ? rows : begin + kHighwayRows;
            // Real rows are gathered block by block; each sum is the same single addition either way.
            const at::Tensor index = real.defined() ? real.narrow(0, begin, end - begin) : at::Tensor();
            const at::Tensor part = index.defined() ? input.index_select(0, index) : input.narrow(0, begin, end - begin);
            at::Tensor gate = layer.gate(part);
            gate.sigmoid_().mul_(layer.highway(part).tanh_());
            if (index.defined()) {
                sums.index_add_(0, index, gate);
            } else {
                sums.narrow(0, begin, end - begin).add_(gate);
            }
            begin = end;
        }
        x = std::move(out);
    }
    return x;
}

}  // namespace quorvel::nn
