#include "models/charlevel/tokenizer_network.hpp"

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>

#include <string>

#include "bundle/tensor_view.hpp"
#include "nn/linear.hpp"
#include "nn/lstm.hpp"
#include "quorvel/models.hpp"

namespace quorvel::detail {

// The tokenizer views only float32 tensors, every tensor of its bundle, used or not.
constexpr ViewPolicy float32_only{"the native tokenizer currently requires float32 weights", kViewFloat32,
                                  ViewRefusal::text_only};

constexpr const char* kShapeError = "tokenizer tensor has an unexpected shape: ";

namespace {

constexpr const char* required_tensors[] = {
    "embeddings.weight",
    "rnn.weight_ih_l0", "rnn.weight_hh_l0", "rnn.bias_ih_l0", "rnn.bias_hh_l0",
    "rnn.weight_ih_l0_reverse", "rnn.weight_hh_l0_reverse", "rnn.bias_ih_l0_reverse", "rnn.bias_hh_l0_reverse",
    "tok_clf.weight", "tok_clf.bias", "sent_clf.weight", "sent_clf.bias", "mwt_clf.weight", "mwt_clf.bias",
    "rnn2.weight_ih_l0", "rnn2.weight_hh_l0", "rnn2.bias_ih_l0", "rnn2.bias_hh_l0",
    "rnn2.weight_ih_l0_reverse", "rnn2.weight_hh_l0_reverse", "rnn2.bias_ih_l0_reverse",
    "rnn2.bias_hh_l0_reverse",
    "tok_clf2.weight", "sent_clf2.weight", "mwt_clf2.weight",
};

using Weights = WeightTable<TokenizerModelError>;

// The required tensors are present before any layer is built from them.
const Weights& checked(const Weights& weights, bool use_mwt) {
    for (const char* name : required_tensors) {
        const std::string_view view(name);
        if (!use_mwt && view.substr(0, 4) == "mwt_") continue;
        if (!weights.contains(view)) {
            throw TokenizerModelError("tokenizer bundle lacks required tensor: '" + std::string(view) + "'");
        }
    }
    return weights;
}

nn::LstmConfig lstm_config(std::int64_t input_size, std::int64_t hidden_dim) {
    nn::LstmConfig config;
    config.input_size = input_size;
    config.hidden_size = hidden_dim;
    return config;
}

}  // namespace

struct TokenizerNetwork::State {
    State(const ModelBundle& bundle, const TokenizerNetworkConfig& network_config)
        : config(network_config),
          weights(bundle, "missing tokenizer weight: ", float32_only),
          embeddings(checked(weights, config.use_mwt).weight("embeddings.weight")),
          // The first LSTM's input width is the embedding width plus the features', which are checked
          // against their configured width at the first paragraph.
          rnn(nn::Lstm::from<TokenizerModelError>(weights, "rnn.", lstm_config(0, config.hidden_dim), kShapeError)),
          rnn2(nn::Lstm::from<TokenizerModelError>(weights, "rnn2.",
                                                   lstm_config(2 * config.hidden_dim, config.hidden_dim),
                                                   kShapeError)),
          tok_clf(nn::Linear::from(weights, "tok_clf.")),
          sent_clf(nn::Linear::from(weights, "sent_clf.")),
          tok_clf2(nn::Linear::from(weights, "tok_clf2.", false)),
          sent_clf2(nn::Linear::from(weights, "sent_clf2.", false)) {
        if (config.use_mwt) {
            mwt_clf = nn::Linear::from(weights, "mwt_clf.");
            mwt_clf2 = nn::Linear::from(weights, "mwt_clf2.", false);
        }
    }

    TokenizerNetworkConfig config;
    Weights weights;
    at::Tensor embeddings;
    nn::Lstm rnn;   // over embeddings and features
    nn::Lstm rnn2;  // over the first LSTM's output, gated by the token head
    nn::Linear tok_clf, sent_clf, mwt_clf;
    nn::Linear tok_clf2, sent_clf2, mwt_clf2;
};

TokenizerNetwork::TokenizerNetwork() = default;
TokenizerNetwork::TokenizerNetwork(TokenizerNetwork&&) noexcept = default;
TokenizerNetwork& TokenizerNetwork::operator=(TokenizerNetwork&&) noexcept = default;
TokenizerNetwork::~TokenizerNetwork() = default;

TokenizerNetwork::TokenizerNetwork(const ModelBundle& bundle, const TokenizerNetworkConfig& config)
    : state_(std::make_unique<State>(bundle, config)) {}

std::vector<std::int64_t> TokenizerNetwork::labels(const std::int64_t* ids, const float* features,
                                                   std::int64_t batch, std::int64_t length, std::int64_t feat_dim,
                                                   const std::int64_t* lengths) const {
    c10::InferenceMode guard;
    const State& s = *state_;
    const TokenizerNetworkConfig& config = s.config;

    const at::Tensor id_tensor = at::from_blob(const_cast<std::int64_t*>(ids), {batch, length}, at::kLong);
    const at::Tensor feature_tensor =
        at::from_blob(const_cast<float*>(features), {batch, length, feat_dim}, at::kFloat);
    // Packing lets the LSTMs skip the padding of shorter sequences; outputs at padded positions are zero.
    const at::IntArrayRef sequence_lengths =
        lengths != nullptr ? at::IntArrayRef(lengths, static_cast<std::size_t>(batch)) : at::IntArrayRef();

    const at::Tensor embedded = at::embedding(s.embeddings, id_tensor, config.padding_id);
    const at::Tensor out = s.rnn(at::cat({embedded, feature_tensor}, 2), sequence_lengths);

    at::Tensor tok = s.tok_clf(out);
    at::Tensor sent = s.sent_clf(out);
    at::Tensor mwt;
    if (config.use_mwt) mwt = s.mwt_clf(out);

    // The token head gates what the second LSTM sees: a likely token end lets less through.
    at::Tensor gated = out;
    if (config.hier_invtemp > 0.0) gated = out * (1 - at::sigmoid(-tok * config.hier_invtemp));
    const at::Tensor out2 = s.rnn2(gated, sequence_lengths);

    tok = tok + s.tok_clf2(out2);
    sent = sent + s.sent_clf2(out2);
    if (config.use_mwt) mwt = mwt + s.mwt_clf2(out2);

    const at::Tensor no_tok = at::log_sigmoid(-tok);
    const at::Tensor is_tok = at::log_sigmoid(tok);
    const at::Tensor no_sent = at::log_sigmoid(-sent);
    const at::Tensor is_sent = at::log_sigmoid(sent);
    at::Tensor scores;
    if (config.use_mwt) {
        const at::Tensor no_mwt = at::log_sigmoid(-mwt);
        const at::Tensor is_mwt = at::log_sigmoid(mwt);
        scores = at::cat({no_tok, is_tok + no_sent + no_mwt, is_tok + is_sent + no_mwt, is_tok + no_sent + is_mwt,
                          is_tok + is_sent + is_mwt},
                         2);
    } else {
        scores = at::cat({no_tok, is_tok + no_sent, is_tok + is_sent}, 2);
    }
    const at::Tensor labels = at::argmax(scores, 2).contiguous();
    const std::int64_t* data = labels.data_ptr<std::int64_t>();
    return std::vector<std::int64_t>(data, data + batch * length);
}

}  // namespace quorvel::detail
