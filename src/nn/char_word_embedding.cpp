/*
 * Turns each word's character ids into one vector. operator() finds where each word starts in the
 * flat id list. Up to 256 words run as one group in input order. Larger lists have their word
 * indices sorted longest first, run in groups of 256, and have their rows scattered back to input
 * order. group() embeds the characters, places them in a zero-padded [count, longest, width] grid,
 * runs the LSTM by lengths from the learned initial states expanded over the words, and reads out
 * by attention or by final states. declare() has to run first, since it binds the tensors and sets
 * the readout.
 */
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

void CharWordEmbedding::declare(TensorDeclaration& tensors, const std::string& prefix, const LstmConfig& config,
                                Readout readout, Dim rows) {
    // Kept here because the readout decides both width() and which branch group() takes.
    readout_ = readout;
    // One initial-state row per layer and direction: 2 layers bidirectional give 4 rows. Both are
    // declared with a batch dimension of 1 so that group() can expand it over the words.
    const std::int64_t states = config.layers * (config.bidirectional ? 2 : 1);
    tensors.tensor(prefix + "charlstm_h_init", {states, 1, config.hidden_size}, hidden0_);
    tensors.tensor(prefix + "charlstm_c_init", {states, 1, config.hidden_size}, cell0_);
    lstm_.declare(tensors, prefix + "charlstm.lstm.", config);
    const std::string table = prefix + "char_emb.weight";
    // With input_size 0 the table's width is not a fixed number but is tied to dimension 1 of the
    // first layer's input weight, so the two have to agree when loaded.
    const Dim width = config.input_size > 0 ? Dim(config.input_size) : Dim::of(prefix + "charlstm.lstm.weight_ih_l0", 1);
    characters_.declare(tensors, table, std::move(rows), width);
    // One output and no bias: each step's LSTM output maps to a single scalar, which group()
    // passes through a sigmoid as that step's weight.
    if (readout == Readout::attention) attention_.declare(tensors, prefix + "char_attn.", 1, config.hidden_size, false);
}

std::int64_t CharWordEmbedding::width() const noexcept {
    // The attention readout sums outputs of hidden_size width; the final-states readout reports
    // the LSTM's own output width.
    return readout_ == Readout::attention ? lstm_.config().hidden_size : lstm_.output_size();
}

namespace {

// Words run in groups of this many, longest first, each padded to its own longest word: one long word (a
// URL) then pads a few hundred rows rather than the whole batch.
constexpr std::size_t kGroupWords = 256;

}  // namespace

at::Tensor CharWordEmbedding::group(const std::int64_t* const* ids, const std::int64_t* lengths,
                                    std::int64_t count) const {
    // Needs count of at least 1, since max_element on an empty range yields its end, which is then
    // dereferenced; operator() never passes an empty group.
    const std::int64_t longest = *std::max_element(lengths, lengths + count);
    // Each word's characters in its own row, padded after its last character; the LSTM never runs or
    // reads the padding.
    std::vector<std::int64_t> flat;
    std::vector<std::int64_t> positions;
    for (std::int64_t w = 0; w < count; ++w) {
        for (std::int64_t t = 0; t < lengths[w]; ++t) {
            flat.push_back(ids[w][t]);
            // Character t of word w goes to padded row w * longest + t: with longest 5, word 2's
            // second character lands on row 11.
            positions.push_back(w * longest + t);
        }
    }
    // Only real characters are looked up, [total characters, width]; id_tensor borrows `flat` and
    // `positions`, both alive until the function returns.
    const at::Tensor embedded = characters_(flat);
    // index_copy_ scatters each embedded character into its padded slot; every other row stays
    // zero.
    const at::Tensor padded = at::zeros({count * longest, embedded.size(1)}, embedded.options())
                                  .index_copy_(0, id_tensor(positions), embedded)
                                  .view({count, longest, embedded.size(1)});
    const std::int64_t states = hidden0_.size(0);
    const std::int64_t hidden = hidden0_.size(2);
    // The expanded view has stride 0 over the words; contiguous() makes a real [states, count,
    // hidden] copy, which the LSTM needs as exactly that shape.
    const at::Tensor h0 = hidden0_.expand({states, count, hidden}).contiguous();
    const at::Tensor c0 = cell0_.expand({states, count, hidden}).contiguous();
    // The lengths are viewed in place as an IntArrayRef, count values long, not copied.
    const LstmOutput result = lstm_.run(padded, at::IntArrayRef(lengths, static_cast<std::size_t>(count)), h0, c0);

    if (readout_ == Readout::attention) {
        // Padded steps hold zeros, which the weighting keeps at zero.
        const at::Tensor& out = result.output;  // [words, longest, H]
        // attention_(out) is [words, longest, 1] and broadcasts over H; summing over the step
        // dimension gives [words, H].
        return (out * at::sigmoid(attention_(out))).sum(1);
    }
    // The final two rows of the hidden states are the last layer's forward and reverse states, so
    // for 2 bidirectional layers (4 states) rows 2 and 3 are concatenated to [count, 2H].
    const std::int64_t last = states - 2;
    return at::cat({result.hidden[last], result.hidden[last + 1]}, 1);
}

at::Tensor CharWordEmbedding::operator()(const std::vector<std::int64_t>& ids,
                                         const std::vector<std::int64_t>& lengths) const {
    const std::size_t words = lengths.size();
    // No words gives an empty [0, width] result without running the LSTM, which also keeps group()
    // from taking the maximum of an empty range.
    if (words == 0) return at::zeros({0, width()}, hidden0_.options());
    std::vector<const std::int64_t*> starts(words);
    std::size_t offset = 0;
    for (std::size_t w = 0; w < words; ++w) {
        starts[w] = ids.data() + offset;
        // Word w starts after the sum of the earlier lengths: lengths {3, 2, 4} give starts at
        // offsets 0, 3 and 5.
        offset += static_cast<std::size_t>(lengths[w]);
    }
    // A single group needs no reordering: its rows already come out in word order.
    if (words <= kGroupWords) return group(starts.data(), lengths.data(), static_cast<std::int64_t>(words));

    std::vector<std::int64_t> order(words);
    for (std::size_t w = 0; w < words; ++w) order[w] = static_cast<std::int64_t>(w);
    // Stable, so equal lengths keep input order; longest first means each group pads only to its
    // own first word's length.
    std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
        return lengths[static_cast<std::size_t>(a)] > lengths[static_cast<std::size_t>(b)];
    });
    std::vector<const std::int64_t*> sorted_starts(words);
    std::vector<std::int64_t> sorted_lengths(words);
    for (std::size_t i = 0; i < words; ++i) {
        sorted_starts[i] = starts[static_cast<std::size_t>(order[i])];
        sorted_lengths[i] = lengths[static_cast<std::size_t>(order[i])];
    }
    std::vector<at::Tensor> parts;
    // Consecutive slices of the sorted words: 600 words run as groups of 256, 256 and 88.
    for (std::size_t begin = 0; begin < words; begin += kGroupWords) {
        const std::size_t size = std::min(kGroupWords, words - begin);
        parts.push_back(group(sorted_starts.data() + begin, sorted_lengths.data() + begin,
                              static_cast<std::int64_t>(size)));
    }
    const at::Tensor sorted = at::cat(parts, 0);
    // order[i] is the input position of sorted row i, so index_copy_ writes sorted row i to row
    // order[i], putting every word back in input order.
    return at::empty_like(sorted).index_copy_(0, id_tensor(order), sorted);
}

}  // namespace quorvel::nn
