#pragma once
// The tokenizer network: character embeddings and structural features through a bidirectional LSTM, token,
// sentence and multi-word heads, a second LSTM gated by the token head, and arg-max labels. Only this
// component touches tensors, so the rest of the tokenizer compiles without ATen.

#include <cstdint>
#include <memory>
#include <vector>

#include "bundle/model_assets.hpp"
#include "quorvel/bundle.hpp"

namespace quorvel::detail {

struct TokenizerNetworkConfig {
    std::int64_t padding_id = 0;
    std::int64_t emb_dim = 0;
    std::int64_t hidden_dim = 0;
    std::int64_t feat_dim = 0;  // the features' width, already checked against the feature list
    bool use_mwt = false;
    double hier_invtemp = 0.0;
};

class TokenizerNetwork {
public:
    TokenizerNetwork();
    // Views every tensor of the bundle (float32 only, else TokenizerModelError "the native tokenizer
    // currently requires float32 weights"), checks every tensor the network reads against the sizes and
    // builds the layers once: a missing one fails with "tokenizer bundle lacks required tensor: '<name>'",
    // a misfit one (or an embedding table without a row for some id of `unit_ids`) with "tokenizer tensor
    // has an unexpected shape: '<name>'".
    TokenizerNetwork(const ModelBundle& bundle, const TokenizerNetworkConfig& config, const Unit2Id& unit_ids);
    TokenizerNetwork(TokenizerNetwork&&) noexcept;
    TokenizerNetwork& operator=(TokenizerNetwork&&) noexcept;
    TokenizerNetwork(const TokenizerNetwork&) = delete;
    TokenizerNetwork& operator=(const TokenizerNetwork&) = delete;
    ~TokenizerNetwork();

    // Arg-max labels, batch x length values, of `batch` sequences of `length` units: ids [batch, length] (each
    // an id of the vocabulary the network was checked against) and features [batch, length, feat_dim], both
    // row-major and read in place. Without lengths there must be one
    // sequence; with lengths (one per sequence, longest first) the sequences are packed so that padding is
    // never run. Runs under the inference-mode guard.
    std::vector<std::int64_t> labels(const std::int64_t* ids, const float* features, std::int64_t batch,
                                     std::int64_t length, const std::int64_t* lengths) const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace quorvel::detail
