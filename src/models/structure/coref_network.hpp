#pragma once
// The coreference network: every bundle tensor viewed once, the transformer, word encoding in windows with
// attention pooling, rough and fine antecedent scoring, and the span and zero-anaphora scorers. The only
// part of the model that touches tensors; its decisions are made by the tensor-free coref_clusters.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "models/structure/coref_inputs.hpp"
#include "quorvel/bundle.hpp"
#include "quorvel/models.hpp"

namespace quorvel::detail {

// What the network is built from besides the bundle and its assets: the configuration's sizes and flags.
struct CorefNetworkConfig {
    std::int64_t hidden_size = 0;
    std::int64_t embedding_size = 0;
    std::int64_t sp_embedding_size = 0;
    std::int64_t a_scoring_batch_size = 0;
    std::int64_t n_hidden_layers = 0;
    std::int64_t rough_k = 0;
    std::int64_t bert_window_size = 0;
    bool singletons = false;
    bool full_pairwise = false;
    bool use_zeros = false;
};

class CorefNetwork {
public:
    CorefNetwork();
    // Views every tensor of the bundle (float32, float64, float16, bfloat16 or int64, else CorefModelError
    // "ATen view does not support coref bundle dtype: <dtype>"), then builds the transformer from the assets'
    // "transformer" object; a transformer hidden size other than the configuration's fails with "coref
    // transformer hidden size disagrees with config". Then reads the transformer's window ids and the fixed
    // subwords (coref_transformer_ids), and checks every tensor the network reads against the configuration
    // and the tensors it feeds or is fed by, by name ("missing coref tensor: '<name>'", "coref tensor
    // dimensions disagree", "coref tensor has an unexpected shape: '<name>'", "coref tensor has an unexpected
    // dtype: '<name>'", as detail::TensorError), and builds the layers once, in float32.
    CorefNetwork(std::shared_ptr<ModelBundle> bundle, const CorefNetworkConfig& config, const JsonValue& assets);
    CorefNetwork(CorefNetwork&&) noexcept;
    CorefNetwork& operator=(CorefNetwork&&) noexcept;
    CorefNetwork(const CorefNetwork&) = delete;
    CorefNetwork& operator=(const CorefNetwork&) = delete;
    ~CorefNetwork();

    // Clusters, their spans and zero words over a checked word list, under the inference-mode guard.
    CorefPrediction predict(const std::vector<std::string>& words,
                            const std::vector<std::uint64_t>& sentence_ids,
                            const std::vector<std::string>& speakers) const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace quorvel::detail
