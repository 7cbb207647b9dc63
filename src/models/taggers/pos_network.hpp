#pragma once
// The part-of-speech network: word, pretrained and character inputs, stacked highway LSTM layers, the UPOS
// classifier and the XPOS and feature biaffine classifiers over the predicted UPOS embedding. Only this
// component touches tensors; it takes vocabulary ids and gives predicted class ids.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quorvel/bundle.hpp"

namespace quorvel::detail {

struct POSNetworkConfig {
    std::int64_t word_emb_dim = 0;
    std::int64_t transformed_dim = 0;
    std::int64_t char_emb_dim = 0;
    std::int64_t char_hidden_dim = 0;
    std::int64_t hidden_dim = 0;
    std::int64_t num_layers = 0;
    std::int64_t tag_emb_dim = 0;
    std::int64_t charlm_transform_dim = 0;
    std::int64_t batch_size = 250;
    std::int64_t batch_maximum_tokens = 5000;
    bool charlm = false;
    bool has_transformer = false;
    bool xpos_composite = false;
    // Vocabulary sizes the tensors are checked against.
    std::size_t word_vocab = 0;
    std::size_t char_vocab = 0;
    std::size_t pretrain_vocab = 0;
    std::size_t upos_vocab = 0;
    std::size_t xpos_vocab = 0;                      // plain XPOS
    std::vector<std::size_t> xpos_component_sizes;   // composite XPOS, one per component
    std::vector<std::size_t> feature_sizes;          // one per feature
};

// The ids of one sentence's words.
struct POSSentenceIds {
    // The words as given, for the character language models and the transformer (empty without them).
    std::vector<std::string> words;
    std::vector<std::int64_t> word_ids;
    std::vector<std::int64_t> pretrained_ids;
    // Character ids of every word one after another, and each word's count (own character model only).
    std::vector<std::int64_t> char_ids;
    std::vector<std::int64_t> char_lengths;

    std::size_t size() const noexcept { return word_ids.size(); }
};

// Predicted class ids of one sentence: [classifier][word].
struct POSPrediction {
    std::vector<std::int64_t> upos;
    std::vector<std::vector<std::int64_t>> xpos;      // one list (plain) or one per component
    std::vector<std::vector<std::int64_t>> features;  // one per feature
};

class POSNetwork {
public:
    POSNetwork();
    // Views every tensor of the bundle, checks the tensors against the configuration and vocabulary sizes
    // and builds the layers; `assets` is the root of the bundle's assets.
    POSNetwork(std::shared_ptr<ModelBundle> bundle, const POSNetworkConfig& config, const JsonValue& assets);
    POSNetwork(POSNetwork&&) noexcept;
    POSNetwork& operator=(POSNetwork&&) noexcept;
    POSNetwork(const POSNetwork&) = delete;
    POSNetwork& operator=(const POSNetwork&) = delete;
    ~POSNetwork();

    // Sentences of at least one word each, run through one batch of one sentence apiece (`batched` false)
    // or in length-sorted batches cut by the configured count and token budget, and at most 1024 padded
    // positions each (`batched` true). Runs under the inference-mode guard; results in input order.
    std::vector<POSPrediction> predict(const std::vector<const POSSentenceIds*>& sentences, bool batched) const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace quorvel::detail
