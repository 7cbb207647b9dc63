#include "nn/char_word_embedding.hpp"

#include <ATen/ATen.h>

#include <algorithm>
#include <numeric>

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
    const std::size_t words = lengths.size();
    std::vector<std::size_t> starts(words);
    std::size_t total = 0;
    for (std::size_t w = 0; w < words; ++w) {
        starts[w] = total;
        total += static_cast<std::size_t>(lengths[w]);
    }
    // Longest first (stable), as a packed sequence wants them.
    std::vector<std::int64_t> order(words);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
        return lengths[static_cast<std::size_t>(a)] > lengths[static_cast<std::size_t>(b)];
    });
    const std::int64_t longest = words == 0 ? 0 : lengths[static_cast<std::size_t>(order.front())];

    // Packed layout: step by step, the words still running at that step in sorted order. Each packed row
    // also records its word, for the attention readout's sum.
    std::vector<std::int64_t> packed_ids;
    std::vector<std::int64_t> packed_words;
    std::vector<std::int64_t> batch_sizes;
    packed_ids.reserve(total);
    packed_words.reserve(total);
    batch_sizes.reserve(static_cast<std::size_t>(longest));
    std::size_t running = words;
    for (std::int64_t t = 0; t < longest; ++t) {
        while (running > 0 && lengths[static_cast<std::size_t>(order[running - 1])] <= t) --running;
        batch_sizes.push_back(static_cast<std::int64_t>(running));
        for (std::size_t s = 0; s < running; ++s) {
            const auto w = static_cast<std::size_t>(order[s]);
            packed_ids.push_back(ids[starts[w] + static_cast<std::size_t>(t)]);
            packed_words.push_back(order[s]);
        }
    }

    const auto count = static_cast<std::int64_t>(words);
    const at::Tensor embedded = characters_(packed_ids);
    const at::Tensor sizes = at::from_blob(batch_sizes.data(), {longest}, at::kLong);
    const std::int64_t states = hidden0_.size(0);
    const std::int64_t hidden = hidden0_.size(2);
    const at::Tensor h0 = hidden0_.expand({states, count, hidden}).contiguous();
    const at::Tensor c0 = cell0_.expand({states, count, hidden}).contiguous();
    const LstmConfig& config = lstm_.config();
    const auto result = at::lstm(embedded, sizes, {h0, c0}, lstm_.params(), config.biases, config.layers, 0.0,
                                 false, config.bidirectional);

    if (readout_ == Readout::attention) {
        const at::Tensor& out = std::get<0>(result);  // [characters, H], packed order
        const at::Tensor weighted = out * at::sigmoid(attention_(out));
        const at::Tensor word_index = at::from_blob(packed_words.data(), {static_cast<std::int64_t>(total)}, at::kLong);
        return at::zeros({count, hidden}, out.options()).index_add_(0, word_index, weighted);
    }
    // Final states come in sorted order; put them back in word order.
    const at::Tensor& final_states = std::get<1>(result);
    std::vector<std::int64_t> inverse(words);
    for (std::size_t s = 0; s < words; ++s) inverse[static_cast<std::size_t>(order[s])] = static_cast<std::int64_t>(s);
    const at::Tensor back = at::from_blob(inverse.data(), {count}, at::kLong);
    const std::int64_t last = states - 2;
    return at::cat({final_states[last], final_states[last + 1]}, 1).index_select(0, back);
}

}  // namespace quorvel::nn
