#include "models/charlevel/morphseg_network.hpp"

#include <ATen/ATen.h>

#include <string>
#include <vector>

#include "bundle/tensor_view.hpp"
#include "nn/inference_guard.hpp"
#include "nn/linear.hpp"
#include "nn/lstm.hpp"
#include "nn/tensor_declaration.hpp"
#include "quorvel/models.hpp"

namespace quorvel::detail {
namespace {

constexpr ViewPolicy float32_only{"MorphSeg tensors must use float32: ", kViewFloat32,
                                  ViewRefusal::append_quoted_name};
const nn::TensorWording kWording{"missing MorphSeg tensor: ", "MorphSeg tensor has an unexpected shape: ",
                                 "MorphSeg tensor has an unexpected dtype: "};

}  // namespace

struct MorphSegNetwork::State {
    explicit State(const ModelBundle& bundle) : weights(bundle, kWording.missing, float32_only) {}

    // Every tensor the network reads, in the order a missing or misfit one is reported.
    void declare(nn::TensorDeclaration& tensors, const MorphSegNetworkConfig& config);

    WeightTable<MorphSegModelError> weights;
    at::Tensor embeddings;
    at::Tensor hidden0;  // [2L, 1, H], the same start for every word
    at::Tensor cell0;
    nn::Lstm lstm;
    nn::Linear reduce;
    nn::Linear classifier;
};

void MorphSegNetwork::State::declare(nn::TensorDeclaration& tensors, const MorphSegNetworkConfig& config) {
    const std::int64_t e = config.embedding_size;
    const std::int64_t h = config.hidden_size;
    const std::int64_t l = config.num_layers;
    tensors.tensor("embedding.weight", {config.source, e}, embeddings);
    tensors.tensor("encoder.h_0", {2 * l, 1, h}, hidden0);
    tensors.tensor("encoder.c_0", {2 * l, 1, h}, cell0);
    nn::LstmConfig lstm_config;
    lstm_config.input_size = e;
    lstm_config.hidden_size = h;
    lstm_config.layers = l;
    lstm_config.bidirectional = true;
    lstm.declare(tensors, "encoder.lstm.", lstm_config);
    reduce.declare(tensors, "encoder.reduce_dim.", h, 2 * h);
    classifier.declare(tensors, "classifier.1.", config.target, h);
}

MorphSegNetwork::MorphSegNetwork() = default;
MorphSegNetwork::MorphSegNetwork(MorphSegNetwork&&) noexcept = default;
MorphSegNetwork& MorphSegNetwork::operator=(MorphSegNetwork&&) noexcept = default;
MorphSegNetwork::~MorphSegNetwork() = default;

MorphSegNetwork::MorphSegNetwork(const ModelBundle& bundle, const MorphSegNetworkConfig& config)
    : state_(std::make_unique<State>(bundle)) {
    nn::TensorDeclaration tensors(state_->weights.weights(), kWording);
    state_->declare(tensors, config);
    tensors.load();
}

std::vector<std::int64_t> MorphSegNetwork::actions(const std::int64_t* ids, std::int64_t rows,
                                                   std::int64_t length) const {
    nn::InferenceGuard guard;
    const State& s = *state_;
    const at::Tensor id_tensor = at::from_blob(const_cast<std::int64_t*>(ids), {rows, length}, at::kLong);
    const at::Tensor embedded = at::embedding(s.embeddings, id_tensor, 0);
    const at::Tensor hidden = s.hidden0.expand({-1, rows, -1}).contiguous();
    const at::Tensor cell = s.cell0.expand({-1, rows, -1}).contiguous();
    const at::Tensor encoded = s.lstm.run(embedded, {}, hidden, cell).output;
    const at::Tensor reduced = at::gelu(s.reduce(encoded), "none");
    const at::Tensor best = s.classifier(reduced).argmax(2).contiguous();
    const std::int64_t* data = best.data_ptr<std::int64_t>();
    return std::vector<std::int64_t>(data, data + rows * length);
}

}  // namespace quorvel::detail
