#pragma once
// The segmentation network: character embeddings through a two-layer bidirectional LSTM that starts from
// learned states, a reduction to the hidden width, exact GELU, and one arg-max action per character. Only
// this component touches tensors.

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

    // One action id per character of `rows` words of `length` characters each; `ids` is rows x length,
    // row-major, read in place, and so is the result. Runs under the inference-mode guard.
    std::vector<std::int64_t> actions(const std::int64_t* ids, std::int64_t rows, std::int64_t length) const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace quorvel::detail
