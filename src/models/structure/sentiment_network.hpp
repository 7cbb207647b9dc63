#pragma once
// The sentiment network: word vectors (pretrained, extra, character LM and transformer features), an
// optional BiLSTM, the convolution filters with max pooling and the fully connected layers. Only this
// component touches tensors, so the rest of the classifier compiles without ATen.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quorvel/bundle.hpp"

namespace quorvel::detail {

enum class ExtraWordVectors { none, sum, concat };

// A full-width filter spans every feature (width 0); a two-dimensional one tiles them by its width.
struct SentimentFilter {
    std::int64_t height = 0;
    std::int64_t width = 0;
    bool two_dimensional = false;
};

// What the network is built from besides the bundle: the configuration and the vocabularies' sizes.
struct SentimentNetworkConfig {
    std::int64_t pretrain_rows = 0;  // entries of the pretrain vocabulary
    std::int64_t extra_rows = 0;     // the largest extra id plus one
    ExtraWordVectors extra = ExtraWordVectors::none;
    std::vector<SentimentFilter> filters;
    bool bilstm = false;
    std::int64_t bilstm_hidden_dim = 0;
    std::int64_t maxpool_width = 0;
    std::int64_t num_classes = 0;
    std::int64_t charlm_projection = 0;
    bool charlm_forward = false;
    bool charlm_backward = false;
    bool transformer = false;
};

// One batch, row-major [sentences, length]: word ids (0 at padding), unknown flags and extra ids (only
// with extra word vectors), and the sentences themselves for the encoders.
struct SentimentBatch {
    std::int64_t sentences = 0;
    std::int64_t length = 0;
    std::vector<std::int64_t> ids;
    std::vector<std::uint8_t> unknown;
    std::vector<std::int64_t> extra_ids;
    std::vector<const std::vector<std::string>*> words;
};

class SentimentNetwork {
public:
    SentimentNetwork();
    // Views every tensor of the bundle (a dtype it cannot view fails with SentimentModelError); builds the
    // character language models the configuration enables from `assets.charlm` and the transformer from
    // `assets.transformer` (`assets` is the assets root; their own errors pass unchanged); reads the hidden
    // sizes of `assets.config.fc_shapes`; then checks every tensor against all of these and builds the layers,
    // a tensor that does not fit failing with detail::TensorError in the classifier's wording.
    SentimentNetwork(std::shared_ptr<ModelBundle> bundle, const SentimentNetworkConfig& config,
                     const JsonValue& assets);
    SentimentNetwork(SentimentNetwork&&) noexcept;
    SentimentNetwork& operator=(SentimentNetwork&&) noexcept;
    SentimentNetwork(const SentimentNetwork&) = delete;
    SentimentNetwork& operator=(const SentimentNetwork&) = delete;
    ~SentimentNetwork();

    // Class scores, sentences x num_classes, row-major in batch order; runs under the inference-mode guard.
    std::vector<float> logits(const SentimentBatch& batch) const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace quorvel::detail
