#include "models/charlevel/morphseg_network.hpp"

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

constexpr ViewPolicy float32_only{"MorphSeg tensors must use float32: ", kViewFloat32,
                                  ViewRefusal::append_quoted_name};
constexpr std::string_view shape_error = "MorphSeg tensor has an unexpected shape: ";

}  // namespace

struct MorphSegNetwork::State {
    explicit State(const ModelBundle& bundle) : weights(bundle, "missing MorphSeg tensor: ", float32_only) {}

    const at::Tensor& weight(std::string_view name) const { return weights.weight(name); }

    void validate(std::string_view name, std::vector<std::int64_t> shape) const {
        if (weight(name).sizes() != at::IntArrayRef(shape)) {
            throw MorphSegModelError(std::string(shape_error) + "'" + std::string(name) + "'");
        }
    }

    WeightTable<MorphSegModelError> weights;
    at::Tensor embeddings;
    at::Tensor hidden0;  // [2L, 1, H], the same start for every word
    at::Tensor cell0;
    nn::Lstm lstm;
    nn::Linear reduce;
    nn::Linear classifier;
};

MorphSegNetwork::MorphSegNetwork() = default;
MorphSegNetwork::MorphSegNetwork(MorphSegNetwork&&) noexcept = default;
MorphSegNetwork& MorphSegNetwork::operator=(MorphSegNetwork&&) noexcept = default;
MorphSegNetwork::~MorphSegNetwork() = default;

MorphSegNetwork::MorphSegNetwork(const ModelBundle& bundle, const MorphSegSizes& sizes)
    : state_(std::make_unique<State>(bundle)) {
    State& s = *state_;
    const std::int64_t e = sizes.embedding_size;
    const std::int64_t h = sizes.hidden_size;
    const std::int64_t l = sizes.num_layers;
    s.validate("embedding.weight", {sizes.source, e});
    s.validate("encoder.h_0", {2 * l, 1, h});
    s.validate("encoder.c_0", {2 * l, 1, h});
    const std::vector<std::string> names = lstm_weight_names("encoder.lstm.", l, true);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::int64_t layer = static_cast<std::int64_t>(i / 8);
        switch (i % 4) {
            case 0: s.validate(names[i], {4 * h, layer == 0 ? e : 2 * h}); break;
            case 1: s.validate(names[i], {4 * h, h}); break;
            default: s.validate(names[i], {4 * h}); break;
        }
    }
    s.validate("encoder.reduce_dim.weight", {h, 2 * h});
    s.validate("encoder.reduce_dim.bias", {h});
    s.validate("classifier.1.weight", {sizes.target, h});
    s.validate("classifier.1.bias", {sizes.target});

    nn::LstmConfig config;
    config.input_size = e;
    config.hidden_size = h;
    config.layers = l;
    config.bidirectional = true;
    s.lstm = nn::Lstm::from<MorphSegModelError>(s, "encoder.lstm.", config, shape_error);
    s.embeddings = s.weight("embedding.weight");
    s.hidden0 = s.weight("encoder.h_0");
    s.cell0 = s.weight("encoder.c_0");
    s.reduce = nn::Linear::from(s, "encoder.reduce_dim.");
    s.classifier = nn::Linear::from(s, "classifier.1.");
}

std::vector<std::int64_t> MorphSegNetwork::actions(const std::int64_t* ids, std::int64_t rows,
                                                   std::int64_t length) const {
    c10::InferenceMode guard;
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
