#pragma once
// The entity tagger's network: static plus delta word embeddings, character vectors (the last states of a
// bidirectional character LSTM), an optional input transformation, the tagger LSTM and the chain of tag
// classifiers. Only this component touches tensors; it takes vocabulary ids and gives the emission scores
// of the decoded tag column and that column's transitions, as 32-bit floats.

#include <cstdint>
#include <memory>
#include <vector>

#include "quorvel/bundle.hpp"

namespace quorvel::detail {

struct NERNetworkConfig {
    std::int64_t word_emb_dim = 0;
    std::int64_t char_emb_dim = 0;
    std::int64_t char_hidden_dim = 0;
    std::int64_t char_num_layers = 0;
    std::int64_t hidden_dim = 0;
    std::int64_t num_layers = 0;
    std::int64_t predict_tagset = 0;
    bool input_transform = false;
    bool connect_output_layers = false;
    bool charlm = false;
    bool has_transformer = false;
    std::size_t word_vocab = 0;
    std::size_t delta_vocab = 0;
    std::size_t char_vocab = 0;
    std::vector<std::size_t> column_sizes;
};

struct NERSentenceIds {
    // The tokens as given (for the transformer) and as the character language models read them; empty
    // without those encoders.
    std::vector<std::string> tokens;
    std::vector<std::string> charlm_texts;
    std::vector<std::int64_t> word_ids;
    std::vector<std::int64_t> delta_ids;
    std::vector<std::int64_t> char_ids;      // every token's characters one after another
    std::vector<std::int64_t> char_lengths;  // per token

    std::size_t size() const noexcept { return word_ids.size(); }
};

// Scores of one sentence for the CRF: emissions [tokens, tags] and transitions [tags, tags] (previous,
// next), row-major.
struct NERScores {
    std::vector<float> emissions;
    std::vector<float> transitions;
    std::size_t tags = 0;
};

class NERNetwork {
public:
    NERNetwork();
    // Views every tensor of the bundle, checks them against the configuration and vocabulary sizes, and
    // builds the layers; `assets` is the root of the bundle's assets.
    NERNetwork(std::shared_ptr<ModelBundle> bundle, const NERNetworkConfig& config, const JsonValue& assets);
    NERNetwork(NERNetwork&&) noexcept;
    NERNetwork& operator=(NERNetwork&&) noexcept;
    NERNetwork(const NERNetwork&) = delete;
    NERNetwork& operator=(const NERNetwork&) = delete;
    ~NERNetwork();

    // One sentence of at least one token, under the inference-mode guard.
    NERScores scores(const NERSentenceIds& sentence) const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace quorvel::detail
