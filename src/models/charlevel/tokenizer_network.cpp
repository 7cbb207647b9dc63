#include "models/charlevel/tokenizer_network.hpp"

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>

#include <string>

#include "bundle/tensor_view.hpp"
#include "quorvel/models.hpp"

namespace quorvel::detail {

// The tokenizer views only float32 tensors, every tensor of its bundle, used or not.
constexpr ViewPolicy float32_only{"the native tokenizer currently requires float32 weights", kViewFloat32,
                                  ViewRefusal::text_only};

struct TokenizerNetwork::State {
    State(const ModelBundle& bundle, const TokenizerNetworkConfig& network_config)
        : config(network_config), weights(bundle, "missing tokenizer weight: ", float32_only) {}

    TokenizerNetworkConfig config;
    WeightTable<TokenizerModelError> weights;
    std::vector<at::Tensor> rnn;   // first LSTM, flat operator order
    std::vector<at::Tensor> rnn2;  // second LSTM
    at::Tensor zero_hidden;        // [2, 1, hidden], shared by both LSTMs, every window and batch
    at::Tensor zero_cell;

    const at::Tensor& weight(std::string_view name) const { return weights.weight(name); }
};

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

}  // namespace

TokenizerNetwork::TokenizerNetwork() = default;
TokenizerNetwork::TokenizerNetwork(TokenizerNetwork&&) noexcept = default;
TokenizerNetwork& TokenizerNetwork::operator=(TokenizerNetwork&&) noexcept = default;
TokenizerNetwork::~TokenizerNetwork() = default;

TokenizerNetwork::TokenizerNetwork(const ModelBundle& bundle, const TokenizerNetworkConfig& config)
    : state_(std::make_unique<State>(bundle, config)) {
    State& s = *state_;
    for (const char* name : required_tensors) {
        const std::string_view view(name);
        if (!config.use_mwt && view.substr(0, 4) == "mwt_") continue;
        if (!s.weights.contains(view)) {
            throw TokenizerModelError("tokenizer bundle lacks required tensor: '" + std::string(view) + "'");
        }
    }
    s.rnn = s.weights.lstm_weights("rnn.", 1, true);
    s.rnn2 = s.weights.lstm_weights("rnn2.", 1, true);
    s.zero_hidden = at::zeros({2, 1, config.hidden_dim}, at::kFloat);
    s.zero_cell = at::zeros({2, 1, config.hidden_dim}, at::kFloat);
}

std::vector<std::int64_t> TokenizerNetwork::labels(const std::int64_t* ids, const float* features,
                                                   std::int64_t batch, std::int64_t length, std::int64_t feat_dim,
                                                   const std::int64_t* lengths) const {
    c10::InferenceMode guard;
    const State& s = *state_;
    const TokenizerNetworkConfig& config = s.config;

    const at::Tensor id_tensor = at::from_blob(const_cast<std::int64_t*>(ids), {batch, length}, at::kLong);
    const at::Tensor feature_tensor =
        at::from_blob(const_cast<float*>(features), {batch, length, feat_dim}, at::kFloat);
    at::Tensor length_tensor;
    at::Tensor hidden = s.zero_hidden;
    at::Tensor cell = s.zero_cell;
    if (lengths != nullptr) {
        length_tensor = at::from_blob(const_cast<std::int64_t*>(lengths), {batch}, at::kLong);
        hidden = hidden.expand({2, batch, config.hidden_dim}).contiguous();
        cell = cell.expand({2, batch, config.hidden_dim}).contiguous();
    }

    // Packing lets the LSTM skip the padding of shorter sequences; outputs at padded positions are zero.
    auto run_lstm = [&](const at::Tensor& input, const std::vector<at::Tensor>& params) {
        if (lengths == nullptr) {
            return std::get<0>(at::lstm(input, {hidden, cell}, params, true, 1, 0.0, false, true, true));
        }
        const auto packed = at::_pack_padded_sequence(input, length_tensor, true);
        const auto result = at::lstm(std::get<0>(packed), std::get<1>(packed), {hidden, cell}, params, true, 1,
                                     0.0, false, true);
        return std::get<0>(at::_pad_packed_sequence(std::get<0>(result), std::get<1>(packed), true, 0.0, length));
    };

    const at::Tensor embedded = at::embedding(s.weight("embeddings.weight"), id_tensor, config.padding_id);
    const at::Tensor input = at::cat({embedded, feature_tensor}, 2);
    const at::Tensor out = run_lstm(input, s.rnn);

    at::Tensor tok = at::linear(out, s.weight("tok_clf.weight"), s.weight("tok_clf.bias"));
    at::Tensor sent = at::linear(out, s.weight("sent_clf.weight"), s.weight("sent_clf.bias"));
    at::Tensor mwt;
    if (config.use_mwt) mwt = at::linear(out, s.weight("mwt_clf.weight"), s.weight("mwt_clf.bias"));

    // The token head gates what the second LSTM sees: a likely token end lets less through.
    at::Tensor gated = out;
    if (config.hier_invtemp > 0.0) gated = out * (1 - at::sigmoid(-tok * config.hier_invtemp));
    const at::Tensor out2 = run_lstm(gated, s.rnn2);

    tok = tok + at::linear(out2, s.weight("tok_clf2.weight"));
    sent = sent + at::linear(out2, s.weight("sent_clf2.weight"));
    if (config.use_mwt) mwt = mwt + at::linear(out2, s.weight("mwt_clf2.weight"));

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
