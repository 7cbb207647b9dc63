#include "models/charlevel/tokenizer_network.hpp"

#include <ATen/ATen.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bundle/tensor_view.hpp"
#include "nn/inference_guard.hpp"
#include "nn/lstm.hpp"
#include "nn/tensor_declaration.hpp"
#include "quorvel/models.hpp"

namespace quorvel::detail {

// The tokenizer views only float32 tensors, every tensor of its bundle, used or not.
constexpr ViewPolicy float32_only{"the native tokenizer currently requires float32 weights", kViewFloat32,
                                  ViewRefusal::text_only};

namespace {

using nn::Dim;

const nn::TensorWording kWording{"tokenizer bundle lacks required tensor: ",
                                 "tokenizer tensor has an unexpected shape: ",
                                 "tokenizer tensor has an unexpected dtype: "};

// A unit's first-layer input: its id and its features (their bytes, in the caller's array).
struct UnitInput {
    std::int64_t id;
    std::string_view features;
    bool operator==(const UnitInput& other) const { return id == other.id && features == other.features; }
};

struct UnitInputHash {
    std::size_t operator()(const UnitInput& unit) const noexcept {
        return std::hash<std::string_view>{}(unit.features) ^ (static_cast<std::size_t>(unit.id) * 0x9E3779B97F4A7C15ULL);
    }
};

// Bytes of the first layer's input products made once per distinct unit input; a batch with more distinct
// inputs than that (a text of many distinct characters) computes every unit's products instead.
constexpr std::size_t kUnitTableBytes = std::size_t{4} << 20;

nn::LstmConfig lstm_config(std::int64_t input_size, std::int64_t hidden_dim) {
    nn::LstmConfig config;
    config.input_size = input_size;
    config.hidden_size = hidden_dim;
    return config;
}

// A head reads one unit's 2H outputs: out . weight (+ bias). Up to three heads (token, sentence,
// multi-word) share one pass over the unit, each summed in a fixed order so that a unit's scores never
// depend on the batch it ran in.
struct Heads {
    std::int64_t width = 0;            // 2H
    std::int64_t count = 0;            // 2 or 3
    std::vector<float> weights;        // [count][width]
    float bias[3] = {0.0f, 0.0f, 0.0f};

    // scores[0 .. count) (+)= the heads of `row`.
    void apply(const float* row, float* scores, bool add) const {
        for (std::int64_t h = 0; h < count; ++h) {
            const float* w = weights.data() + h * width;
            // Sixteen running sums, which compilers keep in vector registers, then added pairwise.
            float sums[16] = {};
            std::int64_t k = 0;
            for (; k + 16 <= width; k += 16) {
                for (int l = 0; l < 16; ++l) sums[l] += row[k + l] * w[k + l];
            }
            for (; k < width; ++k) sums[k % 16] += row[k] * w[k];
            for (int half = 8; half > 0; half /= 2) {
                for (int l = 0; l < half; ++l) sums[l] += sums[l + half];
            }
            scores[h] = add ? scores[h] + sums[0] : sums[0] + bias[h];
        }
    }
};

// The declared views of one group of heads: each weight [1, 2H] and, in the first group, each bias [1].
struct HeadTensors {
    std::vector<at::Tensor> weights;
    std::vector<at::Tensor> biases;

    void declare(nn::TensorDeclaration& tensors, const std::vector<std::string>& names, bool with_biases,
                 std::int64_t width) {
        weights.assign(names.size(), at::Tensor());
        biases.assign(with_biases ? names.size() : 0, at::Tensor());
        for (std::size_t h = 0; h < names.size(); ++h) {
            tensors.tensor(names[h] + ".weight", {1, width}, weights[h]);
            if (with_biases) tensors.tensor(names[h] + ".bias", {1}, biases[h]);
        }
    }

    // The heads the passes read, copied out of the checked views.
    Heads heads(std::int64_t width) const {
        Heads heads;
        heads.width = width;
        heads.count = static_cast<std::int64_t>(weights.size());
        for (std::size_t h = 0; h < weights.size(); ++h) {
            const at::Tensor dense = weights[h].contiguous();
            heads.weights.insert(heads.weights.end(), dense.data_ptr<float>(), dense.data_ptr<float>() + width);
            if (!biases.empty()) heads.bias[h] = biases[h].contiguous().data_ptr<float>()[0];
        }
        return heads;
    }
};

// log(sigmoid(x)) and log(sigmoid(-x)) as LibTorch computes each, min(x, 0) - log1p(exp(-|x|)): the two
// share their second term.
inline void log_sigmoids(float x, float& of_x, float& of_minus_x) {
    const float tail = std::log1p(std::exp(-std::fabs(x)));
    of_x = std::min(x, 0.0f) - tail;
    of_minus_x = std::min(-x, 0.0f) - tail;
}

}  // namespace

struct TokenizerNetwork::State {
    State(const ModelBundle& bundle, const TokenizerNetworkConfig& network_config)
        : config(network_config), weights(bundle, kWording.missing, float32_only) {}

    // Every tensor the network reads, in the order a missing one is reported.
    void declare(nn::TensorDeclaration& tensors, const Unit2Id& unit_ids);

    TokenizerNetworkConfig config;
    WeightTable<TokenizerModelError> weights;
    at::Tensor embeddings;  // [rows, E]: a row for every id of the vocabulary
    nn::Lstm rnn;           // over embeddings and features
    nn::Lstm rnn2;          // over the first LSTM's output, gated by the token head
    HeadTensors first;      // token, sentence and multi-word heads over the first LSTM, while declared
    HeadTensors second;     // the same over the second, without biases
    Heads heads;
    Heads heads2;
};

void TokenizerNetwork::State::declare(nn::TensorDeclaration& tensors, const Unit2Id& unit_ids) {
    const std::int64_t e = config.emb_dim;
    const std::int64_t h = config.hidden_dim;
    const std::string embeddings_name = "embeddings.weight";
    const std::string rnn_prefix = "rnn.";
    // Sizes from the configuration bound every shape below before anything is computed from them.
    if (!is_config_size(e)) tensors.refuse_shape(embeddings_name);
    if (!is_config_size(h)) tensors.refuse_shape(rnn_prefix + "weight_ih_l0");
    const std::int64_t width = 2 * h;
    std::vector<std::string> first_names{"tok_clf", "sent_clf"};
    std::vector<std::string> second_names{"tok_clf2", "sent_clf2"};
    if (config.use_mwt) {
        first_names.emplace_back("mwt_clf");
        second_names.emplace_back("mwt_clf2");
    }
    tensors.tensor(embeddings_name, {Dim::at_least(1), e}, embeddings);
    rnn.declare(tensors, rnn_prefix, lstm_config(e + config.feat_dim, h));
    first.declare(tensors, first_names, true, width);
    rnn2.declare(tensors, "rnn2.", lstm_config(width, h));
    second.declare(tensors, second_names, false, width);
    tensors.then([this, &tensors, &unit_ids, width, embeddings_name] {
        // The passes copy embedding rows by id without a bounds check.
        if (!ids_fit(unit_ids, embeddings.size(0))) tensors.refuse_shape(embeddings_name);
        embeddings = embeddings.contiguous();
        heads = first.heads(width);
        heads2 = second.heads(width);
        first = HeadTensors();
        second = HeadTensors();
    });
}

TokenizerNetwork::TokenizerNetwork() = default;
TokenizerNetwork::TokenizerNetwork(TokenizerNetwork&&) noexcept = default;
TokenizerNetwork& TokenizerNetwork::operator=(TokenizerNetwork&&) noexcept = default;
TokenizerNetwork::~TokenizerNetwork() = default;

TokenizerNetwork::TokenizerNetwork(const ModelBundle& bundle, const TokenizerNetworkConfig& config,
                                   const Unit2Id& unit_ids)
    : state_(std::make_unique<State>(bundle, config)) {
    nn::TensorDeclaration tensors(state_->weights.weights(), kWording);
    state_->declare(tensors, unit_ids);
    tensors.load();
}

std::vector<std::int64_t> TokenizerNetwork::labels(const std::int64_t* ids, const float* features,
                                                   std::int64_t batch, std::int64_t length,
                                                   const std::int64_t* lengths) const {
    nn::InferenceGuard guard;
    const State& s = *state_;
    const TokenizerNetworkConfig& config = s.config;
    const std::int64_t emb_dim = config.emb_dim;
    const std::int64_t feat_dim = config.feat_dim;
    const std::int64_t input = emb_dim + feat_dim;
    const std::int64_t width = 2 * config.hidden_dim;
    const std::int64_t heads = s.heads.count;
    std::vector<std::int64_t> steps(static_cast<std::size_t>(batch), length);
    if (lengths != nullptr) steps.assign(lengths, lengths + batch);

    // The first LSTM's input, each unit's embedding then its features. Units of one id and the same
    // features (most units of a text) have the same input, so the first layer's input products are made
    // once per distinct input, as a table; a row's products are the same bits either way.
    const float* table = s.embeddings.data_ptr<float>();
    const auto input_row = [&](std::int64_t unit, float* row) {
        const std::int64_t id = ids[unit];
        std::copy(table + id * emb_dim, table + (id + 1) * emb_dim, row);
        std::copy(features + unit * feat_dim, features + (unit + 1) * feat_dim, row + emb_dim);
    };
    const at::IntArrayRef sequence_lengths(steps);
    const std::size_t row_bytes = static_cast<std::size_t>(s.rnn.directions() * 4 * config.hidden_dim) * sizeof(float);
    const std::size_t most_rows = kUnitTableBytes / std::max<std::size_t>(row_bytes, 1);
    std::unordered_map<UnitInput, std::int64_t, UnitInputHash> distinct;
    at::Tensor rows = at::zeros({batch, length}, at::kLong);  // padding reads row 0, which it never uses
    std::int64_t* row_of = rows.data_ptr<std::int64_t>();
    std::vector<std::int64_t> first;  // a unit of each distinct input
    bool tabled = true;
    std::size_t units = 0;
    for (std::int64_t b = 0; b < batch && tabled; ++b) {
        for (std::int64_t t = 0; t < steps[b]; ++t, ++units) {
            const std::int64_t unit = b * length + t;
            const std::string_view bytes(reinterpret_cast<const char*>(features + unit * feat_dim),
                                         static_cast<std::size_t>(feat_dim) * sizeof(float));
            const auto [found, added] = distinct.try_emplace({ids[unit], bytes}, static_cast<std::int64_t>(first.size()));
            if (added) first.push_back(unit);
            row_of[unit] = found->second;
            if (first.size() > most_rows) {
                tabled = false;
                break;
            }
        }
    }
    // Mostly distinct inputs (a short text) would make the table about as much work as the units.
    if (2 * first.size() > units) tabled = false;
    nn::LstmTable products;
    if (tabled) {
        at::Tensor inputs = at::empty({static_cast<std::int64_t>(first.size()), input}, at::kFloat);
        for (std::size_t r = 0; r < first.size(); ++r) input_row(first[r], inputs.data_ptr<float>() + r * input);
        products = s.rnn.project_table(inputs);
    }
    at::Tensor out;
    if (!products.empty()) {
        out = s.rnn.run_table(products, rows, sequence_lengths).output;
    } else {
        // The LSTMs never read padding, so it is left unset.
        at::Tensor x = at::empty({batch, length, input}, at::kFloat);
        float* xd = x.data_ptr<float>();
        for (std::int64_t b = 0; b < batch; ++b) {
            for (std::int64_t t = 0; t < steps[b]; ++t) input_row(b * length + t, xd + (b * length + t) * input);
        }
        out = s.rnn(x, sequence_lengths);
    }
    const float* od = out.data_ptr<float>();

    // First heads, then the hierarchical gate: a likely token end lets less of the unit through to the
    // second LSTM, one gate value for all its 2H values.
    std::vector<float> scores(static_cast<std::size_t>(batch * length * heads), 0.0f);
    const bool gate = config.hier_invtemp > 0.0;
    const auto invtemp = static_cast<float>(config.hier_invtemp);
    at::Tensor gated = gate ? at::empty({batch, length, width}, at::kFloat) : out;
    float* gd = gated.data_ptr<float>();
    for (std::int64_t b = 0; b < batch; ++b) {
        for (std::int64_t t = 0; t < steps[b]; ++t) {
            const std::int64_t unit = b * length + t;
            float* score = scores.data() + unit * heads;
            const float* row = od + unit * width;
            s.heads.apply(row, score, false);
            if (gate) {
                const float g = 1.0f - 1.0f / (1.0f + std::exp(score[0] * invtemp));
                float* to = gd + unit * width;
                for (std::int64_t k = 0; k < width; ++k) to[k] = row[k] * g;
            }
        }
    }
    const at::Tensor out2 = s.rnn2(gated, sequence_lengths);
    const float* o2 = out2.data_ptr<float>();

    // Second heads, the class scores from log-sigmoids (added left to right) and their arg-max, the
    // first maximum on ties.
    std::vector<std::int64_t> labels(static_cast<std::size_t>(batch * length), 0);
    for (std::int64_t b = 0; b < batch; ++b) {
        for (std::int64_t t = 0; t < steps[b]; ++t) {
            const std::int64_t unit = b * length + t;
            float* score = scores.data() + unit * heads;
            s.heads2.apply(o2 + unit * width, score, true);
            float is_tok, no_tok, is_sent, no_sent;
            log_sigmoids(score[0], is_tok, no_tok);
            log_sigmoids(score[1], is_sent, no_sent);
            float classes[5];
            int count = 3;
            classes[0] = no_tok;
            if (config.use_mwt) {
                float is_mwt, no_mwt;
                log_sigmoids(score[2], is_mwt, no_mwt);
                classes[1] = is_tok + no_sent + no_mwt;
                classes[2] = is_tok + is_sent + no_mwt;
                classes[3] = is_tok + no_sent + is_mwt;
                classes[4] = is_tok + is_sent + is_mwt;
                count = 5;
            } else {
                classes[1] = is_tok + no_sent;
                classes[2] = is_tok + is_sent;
            }
            int best = 0;
            for (int k = 1; k < count; ++k) {
                if (classes[k] > classes[best]) best = k;
            }
            labels[static_cast<std::size_t>(unit)] = best;
        }
    }
    return labels;
}

}  // namespace quorvel::detail
