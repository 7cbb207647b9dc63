#pragma once
// The language identification network: character embeddings through a bidirectional LSTM, a linear tag
// layer at every position, scores summed over the text. Only this component touches tensors.
//
// A character's first-layer input product depends on the character alone, so it is computed once per
// vocabulary entry at load and looked up per position; and with nothing between the top layer and the
// tag layer, the summed scores are the tag layer applied to the summed top-layer outputs.

#include <cstdint>
#include <memory>
#include <vector>

#include "bundle/model_assets.hpp"
#include "quorvel/bundle.hpp"

namespace quorvel::detail {

struct LangIDNetworkConfig {
    std::int64_t tags = 0;  // T
    std::int64_t embedding_dim = 0;
    std::int64_t hidden_dim = 0;
    std::int64_t num_layers = 0;
    std::int64_t padding_id = 0;
};

class LangIDNetwork {
public:
    LangIDNetwork();
    // Views every tensor of the bundle (float32, float64, float16, bfloat16 or int64; LangIDModelError
    // otherwise) and checks every tensor the network reads against the configuration and the character
    // vocabulary (one embedding row per entry, every entry's id a row): refusals are detail::TensorError in
    // the model's wording ("missing LangID weight: '<name>'", "LangID tensor has an unexpected shape:
    // '<name>'", "LangID tensor has an unexpected dtype: '<name>'").
    LangIDNetwork(const ModelBundle& bundle, const LangIDNetworkConfig& config, const Unit2Id& character_ids);
    LangIDNetwork(LangIDNetwork&&) noexcept;
    LangIDNetwork& operator=(LangIDNetwork&&) noexcept;
    LangIDNetwork(const LangIDNetwork&) = delete;
    LangIDNetwork& operator=(const LangIDNetwork&) = delete;
    ~LangIDNetwork();

    // One tag id per row of `ids` (rows x length, row-major, read in place; row r is a text of lengths[r]
    // characters, then padding): the arg-max of the tag scores summed over the row's own positions, plus
    // `mask` (one value per tag; null adds nothing). A row's label is the one it gets alone, in any batch.
    // Runs under the inference-mode guard.
    std::vector<std::int64_t> predict(const std::int64_t* ids, std::int64_t rows, std::int64_t length,
                                      const std::int64_t* lengths, const float* mask) const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace quorvel::detail
