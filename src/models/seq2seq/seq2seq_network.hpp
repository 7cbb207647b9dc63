#pragma once
// The encoder-decoder's network: a bidirectional LSTM over the characters (optionally after a tag), an
// LSTM-cell decoder with soft attention, the optional copy mechanism and edit classifier, and greedy and
// beam decoding. Only this component touches tensors, so the rest of the model compiles without ATen.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "quorvel/bundle.hpp"

namespace quorvel::detail {

struct Seq2SeqNetworkConfig {
    std::int64_t vocab_size = 0;
    std::int64_t hidden_dim = 0;
    std::int64_t num_layers = 0;
    std::int64_t max_dec_len = 0;
    std::int64_t pos_units = 0;  // rows of the tag embedding, when the bundle takes tags
    bool pos = false;
    bool edit = false;
    bool copy = false;
};

// The units decoded for one word (end unit excluded) and its edit class when the bundle has one.
struct Seq2SeqDecoded {
    std::vector<std::int64_t> units;
    std::optional<std::int64_t> edit;
};

class Seq2SeqNetwork {
public:
    Seq2SeqNetwork();
    // Views every tensor of the bundle and checks each one the configuration needs against its declared
    // shape (presence in a fixed order, naming the first one missing; then dtype and shape), then builds the
    // layers. A misfit throws detail::TensorError in the encoder-decoder's wording; a dtype no view supports,
    // Seq2SeqModelError.
    Seq2SeqNetwork(const ModelBundle& bundle, const Seq2SeqNetworkConfig& config);
    Seq2SeqNetwork(Seq2SeqNetwork&&) noexcept;
    Seq2SeqNetwork& operator=(Seq2SeqNetwork&&) noexcept;
    Seq2SeqNetwork(const Seq2SeqNetwork&) = delete;
    Seq2SeqNetwork& operator=(const Seq2SeqNetwork&) = delete;
    ~Seq2SeqNetwork();

    // Greedy decoding of a batch of encoded words (start, ids, end; extended ids kept) in one encoder run;
    // `tags` holds one tag id per word when the bundle takes tags, else nothing. Every row stops at the end
    // unit or after max_dec_len units.
    std::vector<Seq2SeqDecoded> greedy(const std::vector<const std::vector<std::int64_t>*>& sources,
                                       const std::vector<std::int64_t>& tags, bool forbid_unk) const;
    // Beam search of width > 1 over one encoded word.
    Seq2SeqDecoded beam(const std::vector<std::int64_t>& source, std::optional<std::int64_t> tag,
                        std::int64_t width, bool forbid_unk) const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace quorvel::detail
