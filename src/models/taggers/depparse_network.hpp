#pragma once
// The parser's network: per position (the synthetic root first) pretrained, word, lemma and part-of-speech
// embeddings and a character vector, stacked highway LSTM layers, and deep biaffine arc and relation
// scorers with the optional linearization and distance terms, normalised into log-probabilities. Only this
// component touches tensors; it takes vocabulary ids and gives 32-bit float scores.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quorvel/bundle.hpp"

namespace quorvel::detail {

struct DepparseNetworkConfig {
    std::int64_t word_emb_dim = 0;
    std::int64_t tag_emb_dim = 0;
    std::int64_t transformed_dim = 0;
    std::int64_t char_emb_dim = 0;
    std::int64_t char_hidden_dim = 0;
    std::int64_t hidden_dim = 0;
    std::int64_t num_layers = 0;
    std::int64_t batch_size = 5000;  // padded positions per batch
    bool linearization = false;
    bool distance = false;
    bool charlm = false;
    bool has_transformer = false;
    bool xpos_composite = false;
    std::size_t word_vocab = 0;
    std::size_t lemma_vocab = 0;
    std::size_t char_vocab = 0;
    std::size_t upos_vocab = 0;
    std::size_t pretrain_vocab = 0;
    std::size_t xpos_vocab = 0;
    std::vector<std::size_t> xpos_component_sizes;
    std::size_t relation_labels = 0;  // the reserved four included
    std::size_t feature_count = 0;
};

// The ids of one sentence's positions, the root first.
struct DepparseSentenceIds {
    // The word texts as given, for the character language models and the transformer (empty without them).
    std::vector<std::string> texts;
    std::vector<std::int64_t> word_ids;
    std::vector<std::int64_t> lemma_ids;
    std::vector<std::int64_t> upos_ids;
    std::vector<std::vector<std::int64_t>> xpos_ids;  // one list (plain) or one per component
    std::vector<std::int64_t> pretrained_ids;
    std::vector<std::int64_t> char_ids;      // every position's characters one after another
    std::vector<std::int64_t> char_lengths;  // per position

    std::size_t positions() const noexcept { return word_ids.size(); }
};

// Scores of one sentence of n positions: arcs [n, n] (dependent, head) and relations [n, n, classes], as
// log-probabilities, row-major.
struct DepparseScores {
    std::size_t positions = 0;
    std::size_t classes = 0;
    std::vector<float> arcs;
    std::vector<float> relations;
};

class DepparseNetwork {
public:
    DepparseNetwork();
    // Views every tensor of the bundle, checks them against the configuration and vocabulary sizes, and
    // builds the layers; `assets` is the root of the bundle's assets.
    DepparseNetwork(std::shared_ptr<ModelBundle> bundle, const DepparseNetworkConfig& config,
                    const JsonValue& assets);
    DepparseNetwork(DepparseNetwork&&) noexcept;
    DepparseNetwork& operator=(DepparseNetwork&&) noexcept;
    DepparseNetwork(const DepparseNetwork&) = delete;
    DepparseNetwork& operator=(const DepparseNetwork&) = delete;
    ~DepparseNetwork();

    // Called with a sentence's input position and its scores as soon as its part of a batch is scored;
    // the scores are valid only during the call, so a document's scores never exist all at once.
    using ScoreVisitor = std::function<void(std::size_t sentence, const DepparseScores& scores)>;

    // Sentences of at least one word each, scored one by one (`batched` false) or in length-sorted batches
    // within the configured budget of padded positions (`batched` true; run at most 1024 positions at a
    // time, which gives each sentence the same scores), longest first. Runs under the
    // inference-mode guard. Scores of any floating-point bundle come as 32-bit floats.
    void score_each(const std::vector<const DepparseSentenceIds*>& sentences, bool batched,
                    const ScoreVisitor& visit) const;
    // The same, every sentence's scores kept, in input order.
    std::vector<DepparseScores> scores(const std::vector<const DepparseSentenceIds*>& sentences, bool batched) const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace quorvel::detail
