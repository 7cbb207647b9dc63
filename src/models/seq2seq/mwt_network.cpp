/*
 * Builds and runs the character-level boundary classifier of the multi-word-token expander. The
 * constructor bounds the configured sizes, declares every tensor through State::declare and then
 * loads them all at once. word_starts embeds a token's ids and passes them through the LSTM
 * encoder, then a hidden linear layer with ReLU and then a scoring layer. It reports, for each
 * character, whether class 1 outscores class 0. A default-constructed object holds no state, so
 * only one built from a bundle can run word_starts.
 */
#include "models/seq2seq/mwt_network.hpp"

#include <ATen/ATen.h>

#include <string>

#include "bundle/model_assets.hpp"
#include "bundle/tensor_view.hpp"
#include "nn/inference_guard.hpp"
#include "nn/linear.hpp"
#include "nn/lstm.hpp"
#include "nn/tensor_declaration.hpp"
#include "quorvel/models.hpp"

namespace quorvel::detail {
namespace {

using nn::Dim;

// Bundle tensors of any dtype other than float32 or int64 are refused, with this message prefix.
constexpr ViewPolicy kMwtDtypes{"MWT tensor dtype is unsupported: ", kViewFloat32 | kViewInt64};
const nn::TensorWording kWording = nn::TensorWording::of_kind("MWT");

}  // namespace

struct MWTBoundaryNetwork::State {
    at::Tensor embedding;
    nn::Lstm encoder;
    nn::Linear hidden;
    nn::Linear scores;

    // Every tensor the classifier reads, declared once; the layers get their views when all are checked.
    void declare(nn::TensorDeclaration& tensors, const MWTNetworkConfig& config);
};

MWTBoundaryNetwork::MWTBoundaryNetwork() = default;
MWTBoundaryNetwork::MWTBoundaryNetwork(MWTBoundaryNetwork&&) noexcept = default;
MWTBoundaryNetwork& MWTBoundaryNetwork::operator=(MWTBoundaryNetwork&&) noexcept = default;
MWTBoundaryNetwork::~MWTBoundaryNetwork() = default;

MWTBoundaryNetwork::MWTBoundaryNetwork(const ModelBundle& bundle, const MWTNetworkConfig& config)
    : state_(std::make_unique<State>()) {
    const WeightTable<MWTModelError> weights(bundle, kWording.missing, kMwtDtypes);
    // Sizes that cannot describe an LSTM (or would size one past any bundle) go no further.
    if (!is_config_size(config.num_layers) || config.hidden_dim < 2 || !is_config_size(config.hidden_dim) ||
        !is_config_size(config.vocab_size)) {
        // hidden_dim must be at least 2 because it is halved per direction below, and 1 would give
        // a zero-width LSTM.
        throw MWTModelError("invalid MWT classifier dimensions in assets.config");
    }
    // All declarations come before load, so every tensor is checked before any layer receives a
    // view.
    nn::TensorDeclaration tensors(weights.weights(), kWording);
    state_->declare(tensors, config);
    tensors.load();
}

void MWTBoundaryNetwork::State::declare(nn::TensorDeclaration& tensors, const MWTNetworkConfig& config) {
    tensors.tensor("embedding.weight", {config.vocab_size, Dim::at_least(1)}, embedding);
    nn::LstmConfig encoder_config;
    // Odd sizes round down: a hidden_dim of 7 gives 3 units per direction, and the hidden layer
    // then reads 6 inputs.
    encoder_config.hidden_size = config.hidden_dim / 2;
    encoder_config.layers = config.num_layers;
    // The encoder's input width is tied to the embedding's second dimension instead of a
    // configured number.
    encoder.declare(tensors, "encoder.", encoder_config, Dim::of("embedding.weight", 1));
    hidden.declare(tensors, "output_layer.0.", Dim::at_least(1), 2 * encoder_config.hidden_size);
    // Classes 0 and 1 are compared at every position.
    scores.declare(tensors, "output_layer.2.", Dim::at_least(2), Dim::of("output_layer.0.weight", 0));
}

std::vector<bool> MWTBoundaryNetwork::word_starts(const std::vector<std::int64_t>& ids) const {
    nn::InferenceGuard guard;
    const State& s = *state_;
    const auto length = static_cast<std::int64_t>(ids.size());
    // from_blob wraps the caller's buffer without copying, as a batch of one row, so ids must stay
    // alive during the call. The buffer is only read.
    const at::Tensor id_tensor = at::from_blob(const_cast<std::int64_t*>(ids.data()), {1, length}, at::kLong);
    const at::Tensor out = s.encoder(at::embedding(s.embedding, id_tensor));
    // Indexing [0] drops the batch dimension, leaving one row of class scores per position.
    const at::Tensor classes = s.scores(at::relu(s.hidden(out)))[0];
    // Position j + 1 holds character j; the start and end positions are never read.
    const at::Tensor starts = classes.select(1, 1).gt(classes.select(1, 0)).to(at::kBool).contiguous();
    const bool* data = starts.data_ptr<bool>();
    // Dropping the first and last flags leaves exactly one per character; an empty token, with ids
    // of length 2, gives an empty vector.
    return std::vector<bool>(data + 1, data + length - 1);
}

}  // namespace quorvel::detail
