#include "models/seq2seq/mwt_network.hpp"

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>

#include <string>

#include "bundle/tensor_view.hpp"
#include "nn/linear.hpp"
#include "nn/lstm.hpp"
#include "quorvel/models.hpp"

namespace quorvel::detail {
namespace {

constexpr ViewPolicy kMwtDtypes{"MWT tensor dtype is unsupported: ", kViewFloat32 | kViewInt64};
constexpr const char* kShapeError = "MWT tensor has an unexpected shape: ";

}  // namespace

struct MWTBoundaryNetwork::State {
    explicit State(const ModelBundle& bundle) : weights(bundle, "missing MWT tensor: ", kMwtDtypes) {}

    WeightTable<MWTModelError> weights;
    at::Tensor embedding;
    nn::Lstm encoder;
    nn::Linear hidden;
    nn::Linear scores;
};

MWTBoundaryNetwork::MWTBoundaryNetwork() = default;
MWTBoundaryNetwork::MWTBoundaryNetwork(MWTBoundaryNetwork&&) noexcept = default;
MWTBoundaryNetwork& MWTBoundaryNetwork::operator=(MWTBoundaryNetwork&&) noexcept = default;
MWTBoundaryNetwork::~MWTBoundaryNetwork() = default;

MWTBoundaryNetwork::MWTBoundaryNetwork(const ModelBundle& bundle, std::int64_t hidden_dim, std::int64_t num_layers)
    : state_(std::make_unique<State>(bundle)) {
    State& s = *state_;
    const auto& w = s.weights;
    w.weight("embedding.weight");
    for (const std::string& name : lstm_weight_names("encoder.", num_layers, true)) w.weight(name);
    for (const char* name : {"output_layer.0.weight", "output_layer.0.bias", "output_layer.2.weight",
                             "output_layer.2.bias"}) {
        w.weight(name);
    }
    // Sizes that cannot describe an LSTM would otherwise reach its kernels.
    if (num_layers < 1 || hidden_dim < 2) throw MWTModelError("invalid MWT classifier dimensions in assets.config");

    s.embedding = w.weight("embedding.weight");
    if (s.embedding.dim() != 2 || s.embedding.size(1) < 1) {
        throw MWTModelError(std::string(kShapeError) + "'embedding.weight'");
    }
    nn::LstmConfig config;
    config.input_size = s.embedding.size(1);
    config.hidden_size = hidden_dim / 2;
    config.layers = num_layers;
    s.encoder = nn::Lstm::from<MWTModelError>(w, "encoder.", config, kShapeError);
    s.hidden = nn::Linear::from(w, "output_layer.0.");
    s.scores = nn::Linear::from(w, "output_layer.2.");
}

std::vector<bool> MWTBoundaryNetwork::word_starts(const std::vector<std::int64_t>& ids) const {
    c10::InferenceMode guard;
    const State& s = *state_;
    const auto length = static_cast<std::int64_t>(ids.size());
    const at::Tensor id_tensor = at::from_blob(const_cast<std::int64_t*>(ids.data()), {1, length}, at::kLong);
    const at::Tensor out = s.encoder(at::embedding(s.embedding, id_tensor));
    const at::Tensor classes = s.scores(at::relu(s.hidden(out)))[0];
    // Position j + 1 holds character j; the start and end positions are never read.
    const at::Tensor starts = classes.select(1, 1).gt(classes.select(1, 0)).to(at::kBool).contiguous();
    const bool* data = starts.data_ptr<bool>();
    return std::vector<bool>(data + 1, data + length - 1);
}

}  // namespace quorvel::detail
