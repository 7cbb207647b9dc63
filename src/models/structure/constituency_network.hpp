#pragma once
// The constituency network: the word encoder (embeddings, optional character LM and transformer features,
// boundary vectors, a bidirectional word LSTM and a projection) and the parser's scorer with its two stack
// LSTMs. Sentences are parsed side by side: each keeps its own transition system, while the network runs
// every step of all of them in one pass. Only this component touches tensors.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/structure/constituency_transitions.hpp"
#include "quorvel/bundle.hpp"

namespace quorvel::detail {

// What the network is built from besides the bundle: the configuration and the vocabularies' sizes.
struct ConstituencyNetworkConfig {
    std::int64_t hidden_size = 0;
    std::int64_t transition_hidden_size = 0;
    std::int64_t tag_embedding_dim = 0;
    std::int64_t transition_embedding_dim = 0;
    std::int64_t delta_embedding_dim = 0;
    std::int64_t num_lstm_layers = 0;
    std::int64_t num_output_layers = 0;
    bool boundary_vectors = false;
    std::int64_t pretrain_rows = 0;  // entries of the pretrained vocabulary
    std::int64_t delta_rows = 0;     // the largest delta id plus one
    std::int64_t tag_rows = 0;       // the largest tag id plus one
    std::int64_t transitions = 0;
    std::int64_t open_rows = 0;      // dummy rows the Opens push: the largest Open index plus one
    bool transformer = false;        // the configuration names a "bert_model"
};

// One sentence to parse: its words and tags (N >= 1 each) and its vocabulary ids (tag ids only when the
// model embeds tags).
struct ConstituencySentence {
    const std::vector<std::string>* words = nullptr;
    const std::vector<std::string>* tags = nullptr;
    std::vector<std::int64_t> pretrained;
    std::vector<std::int64_t> delta;
    std::vector<std::int64_t> tag_ids;
};

// The tree of one sentence, or what its parse threw.
struct ConstituencyOutcome {
    std::optional<ConstituencyTree> tree;
    std::exception_ptr error;
};

class ConstituencyNetwork {
public:
    ConstituencyNetwork();
    // Views every tensor of the bundle (a dtype it cannot view fails with ConstituencyModelError); builds a
    // character language model for each direction whose tensors the bundle holds (assets from `charlm` of
    // `assets`, the assets root) and the transformer when the configuration asks for one (their own errors
    // pass unchanged); then checks every tensor against all of these and builds the LSTMs, initial stack
    // states and output layers, a tensor that does not fit failing with detail::TensorError in the parser's
    // wording.
    ConstituencyNetwork(std::shared_ptr<ModelBundle> bundle, const ConstituencyNetworkConfig& config,
                        const JsonValue& assets);
    ConstituencyNetwork(ConstituencyNetwork&&) noexcept;
    ConstituencyNetwork& operator=(ConstituencyNetwork&&) noexcept;
    ConstituencyNetwork(const ConstituencyNetwork&) = delete;
    ConstituencyNetwork& operator=(const ConstituencyNetwork&) = delete;
    ~ConstituencyNetwork();

    std::int64_t dummy_rows() const;

    // Parses the sentences together, under the inference-mode guard; one outcome per sentence in order.
    // Errors of one sentence's transitions stay with it; errors of the shared tensor work fail the call.
    std::vector<ConstituencyOutcome> parse(const TransitionRules& rules,
                                           const std::vector<ConstituencySentence>& sentences) const;

    // The N + 2 word vectors of each sentence (start sentinel, words, end sentinel), row-major floats.
    std::vector<std::vector<float>> word_vectors(const std::vector<ConstituencySentence>& sentences) const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace quorvel::detail
