#include "models/taggers/ner_network.hpp"

#include <ATen/ATen.h>

#include <string>

#include "bundle/tensor_view.hpp"
#include "models/taggers/tagger_encoders.hpp"
#include "models/taggers/tagger_tensors.hpp"
#include "nn/char_word_embedding.hpp"
#include "nn/embedding.hpp"
#include "nn/inference_guard.hpp"
#include "nn/linear.hpp"
#include "nn/lstm.hpp"
#include "quorvel/models.hpp"

namespace quorvel::detail {
namespace {

using Weights = WeightTable<NERModelError>;

// LibTorch trusts recurrent weight and state shapes, so those are checked when the layers are built.
constexpr const char* kShapeError = "NER tensor has an unexpected shape: ";

void require_tensors(const Weights& weights, const NERNetworkConfig& config) {
    for (const char* name : {"word_emb.weight", "delta_emb.weight", "taggerlstm_h_init", "taggerlstm_c_init"}) {
        weights.weight(name);
    }
    if (!config.charlm) {
        for (const char* name : {"charmodel.char_emb.weight", "charmodel.charlstm_h_init", "charmodel.charlstm_c_init"}) {
            weights.weight(name);
        }
        weights.lstm_weights("charmodel.charlstm.lstm.", config.char_num_layers, true);
    }
    weights.lstm_weights("taggerlstm.lstm.", config.num_layers, true);
    if (config.input_transform) {
        weights.weight("input_transform.weight");
        weights.weight("input_transform.bias");
    }
    for (std::size_t c = 0; c < config.column_sizes.size(); ++c) {
        weights.weight(numbered("tag_clfs.", c, ".weight"));
        weights.weight(numbered("tag_clfs.", c, ".bias"));
        weights.weight(numbered("crits.", c, "._transitions"));
    }
}

bool has_shape(const at::Tensor& tensor, std::initializer_list<std::int64_t> shape) {
    return tensor.sizes() == at::IntArrayRef(shape);
}

void check_dimensions(const Weights& weights, const NERNetworkConfig& config, std::int64_t input_size) {
    const auto word_rows = static_cast<std::int64_t>(config.word_vocab);
    const auto delta_rows = static_cast<std::int64_t>(config.delta_vocab);
    if (!has_shape(weights.weight("word_emb.weight"), {word_rows, config.word_emb_dim}) ||
        !has_shape(weights.weight("delta_emb.weight"), {delta_rows, config.word_emb_dim})) {
        throw NERModelError("NER embedding dimensions disagree with bundled vocabularies");
    }
    if (!config.charlm && !has_shape(weights.weight("charmodel.char_emb.weight"),
                                     {static_cast<std::int64_t>(config.char_vocab), config.char_emb_dim})) {
        throw NERModelError("NER character embedding dimensions disagree with its vocabulary");
    }
    const at::Tensor& first = weights.weight("taggerlstm.lstm.weight_ih_l0");
    if ((config.input_transform && (!has_shape(weights.weight("input_transform.weight"), {input_size, input_size}) ||
                                    !has_shape(weights.weight("input_transform.bias"), {input_size}))) ||
        first.dim() != 2 || first.size(1) != input_size) {
        throw NERModelError("NER tagger input size disagrees with its embedding profile");
    }
    for (std::size_t c = 0; c < config.column_sizes.size(); ++c) {
        const auto size = static_cast<std::int64_t>(config.column_sizes[c]);
        const at::Tensor& weight = weights.weight(numbered("tag_clfs.", c, ".weight"));
        if (weight.dim() < 1 || weight.size(0) != size ||
            !has_shape(weights.weight(numbered("tag_clfs.", c, ".bias")), {size}) ||
            !has_shape(weights.weight(numbered("crits.", c, "._transitions")), {size, size})) {
            throw NERModelError("NER classifier dimensions disagree with tag vocabulary");
        }
    }
}

}  // namespace

struct NERNetwork::State {
    State(std::shared_ptr<ModelBundle> opened, const NERNetworkConfig& network_config)
        : bundle(std::move(opened)), config(network_config), weights(*bundle, "missing NER tensor: ") {}

    std::shared_ptr<ModelBundle> bundle;
    NERNetworkConfig config;
    Weights weights;
    TaggerEncoders encoders;
    nn::Embedding word_embedding;
    nn::Embedding delta_embedding;
    nn::CharWordEmbedding characters;
    nn::Linear input_transform;
    nn::Lstm tagger;
    at::Tensor tagger_h0;
    at::Tensor tagger_c0;
    std::vector<nn::Linear> classifiers;  // columns 0 .. predict_tagset
    at::Tensor transitions;               // of the decoded column
};

NERNetwork::NERNetwork() = default;
NERNetwork::NERNetwork(NERNetwork&&) noexcept = default;
NERNetwork& NERNetwork::operator=(NERNetwork&&) noexcept = default;
NERNetwork::~NERNetwork() = default;

NERNetwork::NERNetwork(std::shared_ptr<ModelBundle> bundle, const NERNetworkConfig& config, const JsonValue& assets)
    : state_(std::make_unique<State>(std::move(bundle), config)) {
    State& s = *state_;
    const Weights& w = s.weights;
    if (config.charlm) {
        s.encoders.build_charlms<NERModelError>(s.bundle, assets, "NER charLM directions disagree with their asset slots");
    }
    if (config.has_transformer) s.encoders.build_transformer(s.bundle, assets);
    require_tensors(w, config);
    const std::int64_t input_size = config.word_emb_dim + s.encoders.transformer_width() +
                                    (config.charlm ? s.encoders.charlm_width() : 2 * config.char_hidden_dim);
    check_dimensions(w, config, input_size);

    s.word_embedding = nn::Embedding::from(w, "word_emb.weight");
    s.delta_embedding = nn::Embedding::from(w, "delta_emb.weight");
    if (!config.charlm) {
        nn::LstmConfig char_config;
        char_config.hidden_size = config.char_hidden_dim;
        char_config.layers = config.char_num_layers;
        s.characters = nn::CharWordEmbedding::from<NERModelError>(
            w, "charmodel.", char_config, nn::CharWordEmbedding::Readout::final_states, kShapeError);
    }
    if (config.input_transform) s.input_transform = nn::Linear::from(w, "input_transform.");
    nn::LstmConfig tagger_config;
    tagger_config.input_size = input_size;
    tagger_config.hidden_size = config.hidden_dim;
    tagger_config.layers = config.num_layers;
    s.tagger = nn::Lstm::from<NERModelError>(w, "taggerlstm.lstm.", tagger_config, kShapeError);
    s.tagger_h0 = w.weight("taggerlstm_h_init");
    s.tagger_c0 = w.weight("taggerlstm_c_init");
    for (const auto& [state, name] : {std::pair{&s.tagger_h0, "taggerlstm_h_init"}, std::pair{&s.tagger_c0, "taggerlstm_c_init"}}) {
        if (!has_shape(*state, {2 * config.num_layers, 1, config.hidden_dim})) {
            throw NERModelError(std::string(kShapeError) + "'" + name + "'");
        }
    }
    for (std::size_t c = 0; c <= static_cast<std::size_t>(config.predict_tagset); ++c) {
        s.classifiers.push_back(nn::Linear::from(w, numbered("tag_clfs.", c, ".")));
    }
    s.transitions = w.weight(numbered("crits.", static_cast<std::size_t>(config.predict_tagset), "._transitions"));
}

NERScores NERNetwork::scores(const NERSentenceIds& sentence) const {
    nn::InferenceGuard guard;
    const State& s = *state_;
    std::vector<at::Tensor> parts;
    parts.push_back(s.word_embedding(sentence.word_ids) + s.delta_embedding(sentence.delta_ids));
    if (s.encoders.transformer) parts.push_back(s.encoders.transformer->encode(sentence.tokens, false));
    if (s.config.charlm) {
        parts.push_back(s.encoders.forward->encode(sentence.charlm_texts));
        parts.push_back(s.encoders.backward->encode(sentence.charlm_texts));
    } else {
        parts.push_back(s.characters(sentence.char_ids, sentence.char_lengths));
    }
    at::Tensor x = at::cat(parts, 1);
    if (s.config.input_transform) x = s.input_transform(x);
    const at::Tensor h = s.tagger.run(x.unsqueeze(0), {}, s.tagger_h0, s.tagger_c0).output.squeeze(0);

    at::Tensor previous;
    for (std::size_t c = 0; c < s.classifiers.size(); ++c) {
        const at::Tensor input = s.config.connect_output_layers && c > 0 ? at::cat({h, previous}, 1) : h;
        previous = s.classifiers[c](input);
    }
    const at::Tensor emissions = previous.to(at::kFloat).contiguous();
    const at::Tensor transitions = s.transitions.to(at::kFloat).contiguous();
    const std::int64_t tags = emissions.dim() == 2 ? emissions.size(1) : 0;
    if (emissions.dim() != 2 || transitions.dim() != 2 || tags <= 0 || transitions.size(0) != tags ||
        transitions.size(1) != tags) {
        throw NERModelError("NER CRF tensors have incompatible dimensions");
    }
    NERScores scores;
    scores.tags = static_cast<std::size_t>(tags);
    scores.emissions.assign(emissions.data_ptr<float>(), emissions.data_ptr<float>() + emissions.numel());
    scores.transitions.assign(transitions.data_ptr<float>(), transitions.data_ptr<float>() + transitions.numel());
    return scores;
}

}  // namespace quorvel::detail
