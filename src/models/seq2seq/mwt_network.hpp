#pragma once
// The expander's boundary classifier: a character-level bidirectional LSTM that says, for every character
// of a token, whether a new word starts there. Only this component of the expander touches tensors.

#include <cstdint>
#include <memory>
#include <vector>

#include "quorvel/bundle.hpp"

namespace quorvel::detail {

// The sizes the bundle's configuration gives the classifier; the embedding has `vocab_size` rows.
struct MWTNetworkConfig {
    std::int64_t vocab_size = 0;
    std::int64_t hidden_dim = 0;
    std::int64_t num_layers = 0;
};

class MWTBoundaryNetwork {
public:
    MWTBoundaryNetwork();
    // Views every tensor of the bundle (float32 and int64 only), bounds the sizes, and checks every tensor
    // of the classifier against its declared shape in terms of them: presence in a fixed order (naming the
    // first one missing), then dtype and shape, each refusal a detail::TensorError in the expander's wording.
    MWTBoundaryNetwork(const ModelBundle& bundle, const MWTNetworkConfig& config);
    MWTBoundaryNetwork(MWTBoundaryNetwork&&) noexcept;
    MWTBoundaryNetwork& operator=(MWTBoundaryNetwork&&) noexcept;
    MWTBoundaryNetwork(const MWTBoundaryNetwork&) = delete;
    MWTBoundaryNetwork& operator=(const MWTBoundaryNetwork&) = delete;
    ~MWTBoundaryNetwork();

    // `ids`: start, one id per character, end. One flag per character: a word starts there (its class-1
    // score is strictly above its class-0 score). Runs under the inference-mode guard.
    std::vector<bool> word_starts(const std::vector<std::int64_t>& ids) const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace quorvel::detail
