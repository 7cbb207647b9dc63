#include "models/taggers/pos_network.hpp"

#include <ATen/ATen.h>

#include <string>

#include "bundle/tensor_view.hpp"
#include "models/taggers/tagger_encoders.hpp"
#include "models/taggers/tagger_tensors.hpp"
#include "nn/biaffine.hpp"
#include "nn/char_word_embedding.hpp"
#include "nn/embedding.hpp"
#include "nn/highway_lstm.hpp"
#include "nn/inference_guard.hpp"
#include "nn/length_batches.hpp"
#include "nn/linear.hpp"
#include "nn/padded_batch.hpp"
#include "quorvel/models.hpp"

namespace quorvel::detail {
namespace {

using Weights = WeightTable<POSModelError>;

// LibTorch trusts recurrent weight and state shapes, so those are checked when the layers are built.
constexpr const char* kShapeError = "POS tensor has an unexpected shape: ";

// Presence in the order the bundle's tensors are required, so that a missing one is named first.
void require_tensors(const Weights& weights, const POSNetworkConfig& config) {
    for (const char* name : {"word_emb.weight", "pretrained_emb.weight", "trans_pretrained.weight", "taggerlstm_h_init",
                             "taggerlstm_c_init", "upos_hid.weight", "upos_hid.bias", "upos_clf.weight",
                             "upos_clf.bias", "upos_emb.weight", "xpos_hid.weight", "xpos_hid.bias",
                             "ufeats_hid.weight", "ufeats_hid.bias"}) {
        weights.weight(name);
    }
    if (config.xpos_composite) {
        for (std::size_t k = 0; k < config.xpos_component_sizes.size(); ++k) {
            weights.weight(numbered("xpos_clf.", k, ".W_bilin.weight"));
            weights.weight(numbered("xpos_clf.", k, ".W_bilin.bias"));
        }
    } else {
        weights.weight("xpos_clf.W_bilin.weight");
        weights.weight("xpos_clf.W_bilin.bias");
    }
    if (config.charlm) {
        if (config.charlm_transform_dim > 0) {
            weights.weight("charmodel_forward_transform.weight");
            weights.weight("charmodel_backward_transform.weight");
        }
    } else {
        require_char_model(weights);
    }
    require_highway_layers(weights, "taggerlstm", config.num_layers);
    for (std::size_t f = 0; f < config.features; ++f) {
        weights.weight(numbered("ufeats_clf.", f, ".W_bilin.weight"));
        weights.weight(numbered("ufeats_clf.", f, ".W_bilin.bias"));
    }
}

std::int64_t rows(const at::Tensor& tensor) { return tensor.dim() >= 1 ? tensor.size(0) : -1; }

void check_dimensions(const Weights& weights, const POSNetworkConfig& config, std::int64_t input_size) {
    const at::Tensor& word = weights.weight("word_emb.weight");
    if (word.dim() != 2 || rows(word) != static_cast<std::int64_t>(config.word_vocab) ||
        word.size(1) != config.word_emb_dim ||
        rows(weights.weight("pretrained_emb.weight")) != static_cast<std::int64_t>(config.pretrain_vocab) ||
        rows(weights.weight("upos_clf.weight")) != static_cast<std::int64_t>(config.upos_vocab)) {
        throw POSModelError("POS tensor dimensions disagree with bundled vocabularies");
    }
    if (config.xpos_composite) {
        for (std::size_t k = 0; k < config.xpos_component_sizes.size(); ++k) {
            if (rows(weights.weight(numbered("xpos_clf.", k, ".W_bilin.weight"))) !=
                static_cast<std::int64_t>(config.xpos_component_sizes[k])) {
                throw POSModelError("composite XPOS tensor dimensions disagree with its vocabulary");
            }
        }
    } else if (rows(weights.weight("xpos_clf.W_bilin.weight")) != static_cast<std::int64_t>(config.xpos_vocab)) {
        throw POSModelError("XPOS tensor dimensions disagree with its vocabulary");
    }
    if (!config.charlm &&
        rows(weights.weight("charmodel.char_emb.weight")) != static_cast<std::int64_t>(config.char_vocab)) {
        throw POSModelError("POS character tensor dimensions disagree with its vocabulary");
    }
    const at::Tensor& first = weights.weight("taggerlstm.lstm.0.lstm.weight_ih_l0");
    if (first.dim() != 2 || first.size(1) != input_size) {
        throw POSModelError("POS tagger input size disagrees with its embedding profile");
    }
}

// The biaffine classifiers of one group folded with the UPOS embedding table. Each reads `hidden` features
// (plus the constant) against an embedding row (plus the constant) and has one bias per class; a misfit is
// named by its own tensor.
nn::EmbeddedBiaffine embedded(const std::vector<nn::Biaffine>& scorers, const std::vector<std::string>& names,
                              std::int64_t hidden, const at::Tensor& table) {
    for (std::size_t k = 0; k < scorers.size(); ++k) {
        const at::Tensor& weight = scorers[k].weight();
        const at::Tensor& bias = scorers[k].bias();
        if (weight.dim() != 3 || weight.size(1) != hidden + 1 || weight.size(2) != table.size(1) + 1) {
            throw POSModelError(std::string(kShapeError) + "'" + names[k] + ".weight'");
        }
        if (bias.dim() != 1 || bias.size(0) != weight.size(0)) {
            throw POSModelError(std::string(kShapeError) + "'" + names[k] + ".bias'");
        }
    }
    bool ok = false;
    nn::EmbeddedBiaffine folded(scorers, table, ok);
    if (!ok) throw POSModelError(std::string(kShapeError) + "'upos_emb.weight'");
    return folded;
}

}  // namespace

struct POSNetwork::State {
    State(std::shared_ptr<ModelBundle> opened, const POSNetworkConfig& network_config)
        : bundle(std::move(opened)), config(network_config), weights(*bundle, "missing POS tensor: ") {}

    std::shared_ptr<ModelBundle> bundle;
    POSNetworkConfig config;
    Weights weights;
    TaggerEncoders encoders;

    nn::Embedding word_embedding;
    nn::Embedding pretrained_embedding;
    nn::Linear trans_pretrained;
    nn::CharWordEmbedding characters;
    nn::Linear trans_char;
    nn::Linear forward_transform;   // character-LM projections, when configured
    nn::Linear backward_transform;
    nn::HighwayLstm tagger;
    nn::Linear upos_hidden;
    nn::Linear upos_classifier;
    nn::Linear xpos_hidden;
    nn::Linear feature_hidden;
    // The XPOS classifiers (one, or one per component) and the feature classifiers, each group folded with
    // the UPOS embedding; their outputs side by side, `xpos_sizes` and `feature_sizes` classes each.
    nn::EmbeddedBiaffine xpos_classifiers;
    nn::EmbeddedBiaffine feature_classifiers;
    std::vector<std::int64_t> xpos_sizes;
    std::vector<std::int64_t> feature_sizes;

    // Inputs of the sentences, one after another: [words, D]; `forward` and `backward` hold each sentence's
    // character-LM rows when the tagger reads them.
    at::Tensor inputs(const std::vector<const POSSentenceIds*>& sentences, std::int64_t words,
                      const std::vector<at::Tensor>& forward, const std::vector<at::Tensor>& backward) const;
    POSPrediction classify(const at::Tensor& encoded) const;
};

POSNetwork::POSNetwork() = default;
POSNetwork::POSNetwork(POSNetwork&&) noexcept = default;
POSNetwork& POSNetwork::operator=(POSNetwork&&) noexcept = default;
POSNetwork::~POSNetwork() = default;

POSNetwork::POSNetwork(std::shared_ptr<ModelBundle> bundle, const POSNetworkConfig& config, const JsonValue& assets)
    : state_(std::make_unique<State>(std::move(bundle), config)) {
    State& s = *state_;
    const Weights& w = s.weights;
    if (config.charlm) {
        s.encoders.build_charlms<POSModelError>(s.bundle, assets, "POS charLM directions disagree with their asset slots");
    }
    if (config.has_transformer) s.encoders.build_transformer(s.bundle, assets);
    require_tensors(w, config);
    const std::int64_t characters = !config.charlm ? config.transformed_dim
                                    : config.charlm_transform_dim > 0 ? 2 * config.charlm_transform_dim
                                                                      : s.encoders.charlm_width();
    const std::int64_t input_size =
        config.word_emb_dim + config.transformed_dim + characters + s.encoders.transformer_width();
    check_dimensions(w, config, input_size);

    s.word_embedding = nn::Embedding::from(w, "word_emb.weight");
    s.pretrained_embedding = nn::Embedding::from(w, "pretrained_emb.weight");
    s.trans_pretrained = nn::Linear::from(w, "trans_pretrained.", false);
    if (!config.charlm) {
        nn::LstmConfig char_config;
        char_config.hidden_size = config.char_hidden_dim;
        char_config.bidirectional = false;
        s.characters = nn::CharWordEmbedding::from<POSModelError>(
            w, "charmodel.", char_config, nn::CharWordEmbedding::Readout::attention, kShapeError);
        s.trans_char = nn::Linear::from(w, "trans_char.", false);
    } else if (config.charlm_transform_dim > 0) {
        s.forward_transform = nn::Linear::from(w, "charmodel_forward_transform.", false);
        s.backward_transform = nn::Linear::from(w, "charmodel_backward_transform.", false);
    }
    s.tagger = nn::HighwayLstm::from<POSModelError>(w, "taggerlstm", config.num_layers, input_size, config.hidden_dim,
                                                    kShapeError);
    s.upos_hidden = nn::Linear::from(w, "upos_hid.");
    s.upos_classifier = nn::Linear::from(w, "upos_clf.");
    s.xpos_hidden = nn::Linear::from(w, "xpos_hid.");
    s.feature_hidden = nn::Linear::from(w, "ufeats_hid.");
    std::vector<std::string> xpos_names;
    if (config.xpos_composite) {
        for (std::size_t k = 0; k < config.xpos_component_sizes.size(); ++k) {
            xpos_names.push_back(numbered("xpos_clf.", k, ".W_bilin"));
        }
    } else {
        xpos_names.push_back("xpos_clf.W_bilin");
    }
    std::vector<std::string> feature_names;
    for (std::size_t f = 0; f < config.features; ++f) feature_names.push_back(numbered("ufeats_clf.", f, ".W_bilin"));
    std::vector<nn::Biaffine> xpos;
    for (const std::string& name : xpos_names) xpos.push_back(nn::Biaffine::from(w, name));
    std::vector<nn::Biaffine> features;
    for (const std::string& name : feature_names) features.push_back(nn::Biaffine::from(w, name));
    // Every predicted UPOS id must have an embedding row to fold with.
    const at::Tensor& upos_table = w.weight("upos_emb.weight");
    if (upos_table.dim() != 2 || upos_table.size(0) < static_cast<std::int64_t>(config.upos_vocab)) {
        throw POSModelError(std::string(kShapeError) + "'upos_emb.weight'");
    }
    s.xpos_classifiers = embedded(xpos, xpos_names, s.xpos_hidden.out_features(), upos_table);
    s.feature_classifiers = embedded(features, feature_names, s.feature_hidden.out_features(), upos_table);
    for (const nn::Biaffine& scorer : xpos) s.xpos_sizes.push_back(scorer.weight().size(0));
    for (const nn::Biaffine& scorer : features) s.feature_sizes.push_back(scorer.weight().size(0));
}

at::Tensor POSNetwork::State::inputs(const std::vector<const POSSentenceIds*>& sentences, std::int64_t words,
                                     const std::vector<at::Tensor>& forward, const std::vector<at::Tensor>& backward) const {
    std::vector<std::int64_t> word_ids;
    std::vector<std::int64_t> pretrained_ids;
    std::vector<std::int64_t> char_ids;
    std::vector<std::int64_t> char_lengths;
    word_ids.reserve(static_cast<std::size_t>(words));
    pretrained_ids.reserve(static_cast<std::size_t>(words));
    char_lengths.reserve(static_cast<std::size_t>(words));
    for (const POSSentenceIds* sentence : sentences) {
        word_ids.insert(word_ids.end(), sentence->word_ids.begin(), sentence->word_ids.end());
        pretrained_ids.insert(pretrained_ids.end(), sentence->pretrained_ids.begin(), sentence->pretrained_ids.end());
        char_ids.insert(char_ids.end(), sentence->char_ids.begin(), sentence->char_ids.end());
        char_lengths.insert(char_lengths.end(), sentence->char_lengths.begin(), sentence->char_lengths.end());
    }
    std::vector<at::Tensor> parts = {word_embedding(word_ids), trans_pretrained(pretrained_embedding(pretrained_ids))};
    if (config.charlm) {
        at::Tensor f = at::cat(forward, 0);
        at::Tensor b = at::cat(backward, 0);
        if (forward_transform.defined()) {
            f = forward_transform(f);
            b = backward_transform(b);
        }
        parts.push_back(f);
        parts.push_back(b);
    } else {
        parts.push_back(trans_char(characters(char_ids, char_lengths)));
    }
    if (encoders.transformer) {
        std::vector<at::Tensor> rows;
        for (const POSSentenceIds* sentence : sentences) rows.push_back(encoders.transformer->encode(sentence->words, false));
        parts.push_back(at::cat(rows, 0));
    }
    return at::cat(parts, 1);
}

namespace {

// The first best class of each row within each classifier's slice of `scores` [rows, sum of sizes].
std::vector<std::vector<std::int64_t>> best_per_slice(const at::Tensor& scores, const std::vector<std::int64_t>& sizes) {
    const at::Tensor values = scores.to(at::kFloat).contiguous();
    const std::int64_t rows = values.size(0);
    const std::int64_t width = values.size(1);
    const float* data = values.data_ptr<float>();
    std::vector<std::vector<std::int64_t>> best(sizes.size(), std::vector<std::int64_t>(static_cast<std::size_t>(rows)));
    for (std::int64_t r = 0; r < rows; ++r) {
        const float* row = data + r * width;
        std::int64_t offset = 0;
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            std::int64_t arg = 0;
            for (std::int64_t c = 1; c < sizes[k]; ++c) {
                if (row[offset + c] > row[offset + arg]) arg = c;
            }
            best[k][static_cast<std::size_t>(r)] = arg;
            offset += sizes[k];
        }
    }
    return best;
}

}  // namespace

POSPrediction POSNetwork::State::classify(const at::Tensor& encoded) const {
    POSPrediction prediction;
    const at::Tensor upos = upos_classifier(at::relu(upos_hidden(encoded))).argmax(1).contiguous();
    prediction.upos.assign(upos.data_ptr<std::int64_t>(), upos.data_ptr<std::int64_t>() + upos.size(0));
    prediction.xpos = best_per_slice(xpos_classifiers(at::relu(xpos_hidden(encoded)), prediction.upos), xpos_sizes);
    prediction.features =
        best_per_slice(feature_classifiers(at::relu(feature_hidden(encoded)), prediction.upos), feature_sizes);
    return prediction;
}

std::vector<POSPrediction> POSNetwork::predict(const std::vector<const POSSentenceIds*>& sentences,
                                               bool batched) const {
    const State& s = *state_;
    // The character language models encode every sentence first, in their own packed runs.
    std::vector<at::Tensor> forward;
    std::vector<at::Tensor> backward;
    if (s.config.charlm) {
        std::vector<std::vector<std::string>> texts;
        texts.reserve(sentences.size());
        for (const POSSentenceIds* sentence : sentences) texts.push_back(sentence->words);
        forward = s.encoders.forward->encode_many(texts);
        backward = s.encoders.backward->encode_many(texts);
    }
    nn::InferenceGuard guard;
    std::vector<POSPrediction> results(sentences.size());
    std::vector<std::size_t> lengths(sentences.size());
    for (std::size_t i = 0; i < sentences.size(); ++i) lengths[i] = sentences[i]->size();
    const nn::LengthBatches batches =
        batched ? nn::length_batches(lengths, static_cast<std::size_t>(s.config.batch_size),
                                     static_cast<std::size_t>(s.config.batch_maximum_tokens))
                : nn::length_batches(lengths, 1);
    for (std::size_t b = 0; b < batches.count(); ++b) {
        std::vector<const POSSentenceIds*> members;
        std::vector<std::int64_t> sizes;
        std::vector<at::Tensor> member_forward;
        std::vector<at::Tensor> member_backward;
        std::int64_t words = 0;
        for (std::size_t p = batches.begin(b); p < batches.end(b); ++p) {
            members.push_back(sentences[batches.order[p]]);
            if (s.config.charlm) {
                member_forward.push_back(forward[batches.order[p]]);
                member_backward.push_back(backward[batches.order[p]]);
            }
            sizes.push_back(static_cast<std::int64_t>(lengths[batches.order[p]]));
            words += sizes.back();
        }
        const std::int64_t k = static_cast<std::int64_t>(members.size());
        const at::Tensor flat = s.inputs(members, words, member_forward, member_backward);

        const nn::PaddedBatch padded(flat, sizes);
        const POSPrediction batch = s.classify(padded.rows(s.tagger(padded.padded(), sizes)));

        std::int64_t start = 0;
        for (std::int64_t j = 0; j < k; ++j) {
            const std::size_t n = static_cast<std::size_t>(sizes[static_cast<std::size_t>(j)]);
            auto slice = [&](const std::vector<std::int64_t>& all) {
                return std::vector<std::int64_t>(all.begin() + start, all.begin() + start + static_cast<std::ptrdiff_t>(n));
            };
            POSPrediction& out = results[batches.order[batches.begin(b) + static_cast<std::size_t>(j)]];
            out.upos = slice(batch.upos);
            for (const auto& list : batch.xpos) out.xpos.push_back(slice(list));
            for (const auto& list : batch.features) out.features.push_back(slice(list));
            start += static_cast<std::int64_t>(n);
        }
    }
    return results;
}

}  // namespace quorvel::detail
