#pragma once
// The segmentation network: character embeddings through a two-layer bidirectional LSTM that starts from
// learned states, a reduction to the hidden width, exact GELU, and one arg-max action per character. Only
// this component touches tensors.
//
// Every word starts from the same states, so the first layer's forward state at a character depends only
// on the word's prefix up to it and its backward state only on the suffix from it; and the second layer's
// input product splits into a part of the forward half and a part of the backward half. Words run in
// chunks whose distinct prefixes and suffixes are each run once through the first layer and its share of
// the second layer's input product (morphseg_affix_nodes.hpp); only the second layer's recurrence, the
// reduction and the classifier run per character. A row's arithmetic never depends on the other words of
// its chunk.

#include <cstdint>
#include <memory>
#include <vector>

#include "quorvel/bundle.hpp"

namespace quorvel::detail {

struct MorphSegNetworkConfig {
    std::int64_t source = 0;  // S, entries of the source vocabulary
    std::int64_t target = 0;  // T, entries of the target vocabulary
    std::int64_t embedding_size = 0;
    std::int64_t hidden_size = 0;
    std::int64_t num_layers = 0;
};

class MorphSegNetwork {
public:
    MorphSegNetwork();
    // Views every tensor of the bundle (float32 only; MorphSegModelError otherwise) and checks every tensor
    // the network reads against the configuration, in the network's order: refusals are detail::TensorError in the
    // model's wording ("missing MorphSeg tensor: '<name>'", "MorphSeg tensor has an unexpected shape:
    // '<name>'").
    MorphSegNetwork(const ModelBundle& bundle, const MorphSegNetworkConfig& config);
    MorphSegNetwork(MorphSegNetwork&&) noexcept;
    MorphSegNetwork& operator=(MorphSegNetwork&&) noexcept;
    MorphSegNetwork(const MorphSegNetwork&) = delete;
    MorphSegNetwork& operator=(const MorphSegNetwork&) = delete;
    ~MorphSegNetwork();

    // One action id per character of every word (its source ids, at least one each), word after word in
    // the order given. Runs under the inference-mode guard.
    std::vector<std::int64_t> actions(const std::vector<std::vector<std::int64_t>>& words) const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace quorvel::detail
