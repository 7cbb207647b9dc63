#include "models/charlevel/langid_network.hpp"

#include <ATen/ATen.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "bundle/tensor_view.hpp"
#include "nn/inference_guard.hpp"
#include "nn/linear.hpp"
#include "nn/lstm.hpp"
#include "nn/tensor_declaration.hpp"
#include "quorvel/models.hpp"

namespace quorvel::detail {
namespace {

constexpr ViewPolicy langid_dtypes{"ATen view does not support LangID bundle dtype: ",
                                   kViewFloat32 | kViewFloat64 | kViewFloat16 | kViewBFloat16 | kViewInt64};
const nn::TensorWording kWording{"missing LangID weight: ", "LangID tensor has an unexpected shape: ",
                                 "LangID tensor has an unexpected dtype: "};

// The network computes in float32 whatever floating type the bundle stores: half-precision weights widen
// exactly, and a float32 state or mask never meets a weight of another type.
at::Tensor as_float32(const at::Tensor& weight) {
    const c10::ScalarType type = weight.scalar_type();
    return (at::isFloatingType(type) && type != at::kFloat) ? weight.to(at::kFloat) : weight;
}

}  // namespace

struct LangIDNetwork::State {
    State(const ModelBundle& bundle, const LangIDNetworkConfig& network_config)
        : config(network_config), weights(bundle, kWording.missing, langid_dtypes) {}

    // Every tensor the network reads, in the order a missing one is reported.
    void declare(nn::TensorDeclaration& tensors, const Unit2Id& character_ids);

    LangIDNetworkConfig config;
    WeightTable<LangIDModelError> weights;
    at::Tensor embeddings;
    nn::Linear hidden_to_tag;
    nn::Lstm lstm;
};

void LangIDNetwork::State::declare(nn::TensorDeclaration& tensors, const Unit2Id& character_ids) {
    const std::string embeddings_name = "char_embeds.weight";
    const std::string classifier = "hidden_to_tag.";
    // A classifier over no tags has nothing to choose.
    if (config.tags < 1) tensors.refuse_shape(classifier + "weight");
    tensors.tensor(embeddings_name, {static_cast<std::int64_t>(character_ids.size()), config.embedding_dim},
                   embeddings);
    hidden_to_tag.declare(tensors, classifier, config.tags, 2 * config.hidden_dim);
    nn::LstmConfig lstm_config;
    lstm_config.input_size = config.embedding_dim;
    lstm_config.hidden_size = config.hidden_dim;
    lstm_config.layers = config.num_layers;
    lstm_config.bidirectional = true;
    lstm.declare(tensors, "lstm.", lstm_config);
    tensors.then([this, &tensors, &character_ids, embeddings_name] {
        // The embedding looks rows up by id.
        if (!ids_fit(character_ids, embeddings.size(0))) tensors.refuse_shape(embeddings_name);
    });
}

LangIDNetwork::LangIDNetwork() = default;
LangIDNetwork::LangIDNetwork(LangIDNetwork&&) noexcept = default;
LangIDNetwork& LangIDNetwork::operator=(LangIDNetwork&&) noexcept = default;
LangIDNetwork::~LangIDNetwork() = default;

LangIDNetwork::LangIDNetwork(const ModelBundle& bundle, const LangIDNetworkConfig& config,
                             const Unit2Id& character_ids)
    : state_(std::make_unique<State>(bundle, config)) {
    const std::unordered_map<std::string, at::Tensor>& table = state_->weights.weights();
    // The declaration sees every weight as the network computes it.
    nn::TensorDeclaration tensors(
        [&table](const std::string& name) {
            const auto found = table.find(name);
            return found == table.end() ? at::Tensor() : as_float32(found->second);
        },
        kWording);
    state_->declare(tensors, character_ids);
    tensors.load();
}

std::vector<std::int64_t> LangIDNetwork::predict(const std::int64_t* ids, std::int64_t rows, std::int64_t length,
                                                 const std::int64_t* lengths, const float* mask) const {
    nn::InferenceGuard guard;
    const State& s = *state_;
    const at::Tensor id_tensor = at::from_blob(const_cast<std::int64_t*>(ids), {rows, length}, at::kLong);
    const at::Tensor embedded = at::embedding(s.embeddings, id_tensor, s.config.padding_id);
    // Packed, so that no row runs a padded step: the recurrent kernels give a row the same values in any
    // batch.
    const at::IntArrayRef steps(lengths, static_cast<std::size_t>(rows));
    const at::Tensor out = s.lstm(embedded, steps);
    // Each row's tag scores come from its own positions alone, in a product of that row's shape, so that
    // neither padding nor the other rows change them.
    std::vector<at::Tensor> summed;
    summed.reserve(static_cast<std::size_t>(rows));
    for (std::int64_t r = 0; r < rows; ++r) summed.push_back(s.hidden_to_tag(out[r].narrow(0, 0, lengths[r])).sum(0));
    at::Tensor scores = at::stack(summed);
    if (mask != nullptr) scores = scores + at::from_blob(const_cast<float*>(mask), {s.config.tags}, at::kFloat);
    const at::Tensor best = scores.argmax(1).contiguous();
    const std::int64_t* data = best.data_ptr<std::int64_t>();
    return std::vector<std::int64_t>(data, data + rows);
}

}  // namespace quorvel::detail
