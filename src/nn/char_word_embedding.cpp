#include "nn/char_word_embedding.hpp"

#include <ATen/ATen.h>

#include <algorithm>

namespace quorvel::nn {

CharWordEmbedding::CharWordEmbedding(Embedding characters, Lstm lstm, at::Tensor hidden0, at::Tensor cell0,
                                     Readout readout, Linear attention)
    : characters_(std::move(characters)),
      lstm_(std::move(lstm)),
      hidden0_(std::move(hidden0)),
      cell0_(std::move(cell0)),
      readout_(readout),
      attention_(std::move(attention)) {}

std::int64_t CharWordEmbedding::width() const noexcept {
    return readout_ == Readout::attention ? lstm_.config().hidden_size : lstm_.output_size();
}

at::Tensor CharWordEmbedding::operator()(const std::vector<std::int64_t>& ids,
                                         const std::vector<std::int64_t>& lengths) const {
    const auto count = static_cast<std::int64_t>(lengths.size());
    const std::int64_t longest = count == 0 ? 0 : *std::max_element(lengths.begin(), lengths.end());
    if (count == 0) return at::zeros({0, width()}, hidden0_.options());

    // Each word's characters in its own row, padded after its last character; the LSTM never runs or
    // reads the padding.
    std::vector<std::int64_t> positions;
    positions.reserve(ids.size());
    for (std::int64_t w = 0; w < count; ++w) {
        for (std::int64_t t = 0; t < lengths[static_cast<std::size_t>(w)]; ++t) positions.push_back(w * longest + t);
    }
    const at::Tensor embedded = characters_(ids);
    const at::Tensor padded = at::zeros({count * longest, embedded.size(1)}, embedded.options())
                                  .index_copy_(0, id_tensor(positions), embedded)
                                  .view({count, longest, embedded.size(1)});
    const std::int64_t states = hidden0_.size(0);
    const std::int64_t hidden = hidden0_.size(2);
    const at::Tensor h0 = hidden0_.expand({states, count, hidden}).contiguous();
    const at::Tensor c0 = cell0_.expand({states, count, hidden}).contiguous();
    const LstmOutput result = lstm_.run(padded, lengths, h0, c0);

    if (readout_ == Readout::attention) {
        // Padded steps hold zeros, which the weighting keeps at zero.
        const at::Tensor& out = result.output;  // [words, longest, H]
        return (out * at::sigmoid(attention_(out))).sum(1);
    }
    const std::int64_t last = states - 2;
    return at::cat({result.hidden[last], result.hidden[last + 1]}, 1);
}

}  // namespace quorvel::nn
