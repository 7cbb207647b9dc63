#include "models/charlevel/langid_network.hpp"

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>

#include <string>
#include <vector>

#include "bundle/tensor_view.hpp"
#include "nn/linear.hpp"
#include "nn/lstm.hpp"
#include "quorvel/models.hpp"

namespace quorvel::detail {
namespace {

constexpr ViewPolicy langid_dtypes{"ATen view does not support LangID bundle dtype: ",
                                   kViewFloat32 | kViewFloat64 | kViewFloat16 | kViewBFloat16 | kViewInt64};
constexpr std::string_view shape_error = "LangID tensor has an unexpected shape: ";

// The network computes in float32 whatever floating type the bundle stores: half-precision weights widen
// exactly, and a float32 state or mask never meets a weight of another type.
at::Tensor as_float32(const at::Tensor& weight) {
    const c10::ScalarType type = weight.scalar_type();
    return (at::isFloatingType(type) && type != at::kFloat) ? weight.to(at::kFloat) : weight;
}

}  // namespace

struct LangIDNetwork::State {
    State(const ModelBundle& bundle, const LangIDSizes& network_sizes)
        : sizes(network_sizes), weights(bundle, "missing LangID weight: ", langid_dtypes) {}

    // The weight source the layers are built from: every weight as the network computes it.
    at::Tensor weight(std::string_view name) const { return as_float32(weights.weight(name)); }

    void validate(std::string_view name, std::vector<std::int64_t> shape) const {
        if (weights.weight(name).sizes() != at::IntArrayRef(shape)) {
            throw LangIDModelError(std::string(shape_error) + "'" + std::string(name) + "'");
        }
    }

    LangIDSizes sizes;
    WeightTable<LangIDModelError> weights;
    at::Tensor embeddings;
    nn::Lstm lstm;
    nn::Linear hidden_to_tag;
};

LangIDNetwork::LangIDNetwork() = default;
LangIDNetwork::LangIDNetwork(LangIDNetwork&&) noexcept = default;
LangIDNetwork& LangIDNetwork::operator=(LangIDNetwork&&) noexcept = default;
LangIDNetwork::~LangIDNetwork() = default;

LangIDNetwork::LangIDNetwork(const ModelBundle& bundle, const LangIDSizes& sizes)
    : state_(std::make_unique<State>(bundle, sizes)) {
    State& s = *state_;
    s.validate("char_embeds.weight", {sizes.vocabulary, sizes.embedding_dim});
    s.validate("hidden_to_tag.weight", {sizes.tags, 2 * sizes.hidden_dim});
    s.validate("hidden_to_tag.bias", {sizes.tags});
    nn::LstmConfig config;
    config.input_size = sizes.embedding_dim;
    config.hidden_size = sizes.hidden_dim;
    config.layers = sizes.num_layers;
    config.bidirectional = true;
    s.lstm = nn::Lstm::from<LangIDModelError>(s, "lstm.", config, shape_error);
    s.embeddings = s.weight("char_embeds.weight");
    s.hidden_to_tag = nn::Linear::from(s, "hidden_to_tag.");
}

std::vector<std::int64_t> LangIDNetwork::predict(const std::int64_t* ids, std::int64_t rows, std::int64_t length,
                                                 const float* mask) const {
    c10::InferenceMode guard;
    const State& s = *state_;
    const at::Tensor id_tensor = at::from_blob(const_cast<std::int64_t*>(ids), {rows, length}, at::kLong);
    const at::Tensor embedded = at::embedding(s.embeddings, id_tensor, s.sizes.padding_id);
    // Every text of a batch has the batch's length, so every position is summed.
    at::Tensor scores = s.hidden_to_tag(s.lstm(embedded)).sum(1);
    if (mask != nullptr) scores = scores + at::from_blob(const_cast<float*>(mask), {s.sizes.tags}, at::kFloat);
    const at::Tensor best = scores.argmax(1).contiguous();
    const std::int64_t* data = best.data_ptr<std::int64_t>();
    return std::vector<std::int64_t>(data, data + rows);
}

}  // namespace quorvel::detail
