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
    const auto words = static_cast<std::int64_t>(lengths.size());
    const std::int64_t longest = lengths.empty() ? 0 : *std::max_element(lengths.begin(), lengths.end());
    // Padded with id 0; the packed run never reads the padding.
    std::vector<std::int64_t> padded(static_cast<std::size_t>(words * longest), 0);
    std::size_t next = 0;
    for (std::int64_t w = 0; w < words; ++w) {
        const auto n = static_cast<std::size_t>(lengths[static_cast<std::size_t>(w)]);
        std::copy_n(ids.begin() + static_cast<std::ptrdiff_t>(next), n,
                    padded.begin() + static_cast<std::ptrdiff_t>(w * longest));
        next += n;
    }
    const at::Tensor id_matrix = at::from_blob(padded.data(), {words, longest}, at::kLong);
    const at::Tensor embedded = characters_(id_matrix);
    const std::int64_t states = hidden0_.size(0);
    const std::int64_t hidden = hidden0_.size(2);
    const at::Tensor h0 = hidden0_.expand({states, words, hidden}).contiguous();
    const at::Tensor c0 = cell0_.expand({states, words, hidden}).contiguous();
    const LstmOutput run = lstm_.run(embedded, lengths, h0, c0);
    if (readout_ == Readout::attention) {
        // Padded steps have zero output, so they add nothing to the weighted sum.
        const at::Tensor weights = at::sigmoid(attention_(run.output));
        return (run.output * weights).sum(1);
    }
    const std::int64_t last = states - 2;
    return at::cat({run.hidden[last], run.hidden[last + 1]}, 1);
}

}  // namespace quorvel::nn
