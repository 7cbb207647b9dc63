#include "models/taggers/depparse_network.hpp"

#include <ATen/ATen.h>

#include <limits>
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

using Weights = WeightTable<DepparseModelError>;

// LibTorch trusts recurrent weight and state shapes, so those are checked when the layers are built.
constexpr const char* kShapeError = "depparse tensor has an unexpected shape: ";

void require_deep_biaffine(const Weights& weights, const std::string& prefix) {
    for (const char* part : {".W1.weight", ".W1.bias", ".W2.weight", ".W2.bias", ".scorer.W_bilin.weight",
                             ".scorer.W_bilin.bias"}) {
        weights.weight(prefix + part);
    }
}

void require_tensors(const Weights& weights, const DepparseNetworkConfig& config) {
    for (const char* name : {"word_emb.weight", "lemma_emb.weight", "upos_emb.weight", "pretrained_emb.weight",
                             "trans_pretrained.weight", "parserlstm_h_init", "parserlstm_c_init"}) {
        weights.weight(name);
    }
    require_deep_biaffine(weights, "unlabeled");
    require_deep_biaffine(weights, "deprel");
    if (config.xpos_composite) {
        for (std::size_t k = 0; k < config.xpos_component_sizes.size(); ++k) weights.weight(numbered("xpos_emb.", k, ".weight"));
    } else {
        weights.weight("xpos_emb.weight");
    }
    if (!config.charlm) {
        require_char_model(weights);
    }
    require_highway_layers(weights, "parserlstm", config.num_layers);
    if (config.linearization) require_deep_biaffine(weights, "linearization");
    if (config.distance) require_deep_biaffine(weights, "distance");
    for (std::size_t k = 0; k < config.feature_count; ++k) weights.weight(numbered("ufeats_emb.", k, ".weight"));
}

std::int64_t size_of(const at::Tensor& tensor, std::int64_t dimension) {
    return tensor.dim() > dimension ? tensor.size(dimension) : -1;
}

void check_dimensions(const Weights& weights, const DepparseNetworkConfig& config, std::int64_t input_size) {
    auto count = [](std::size_t n) { return static_cast<std::int64_t>(n); };
    const at::Tensor& word = weights.weight("word_emb.weight");
    const at::Tensor& lemma = weights.weight("lemma_emb.weight");
    if (size_of(word, 0) != count(config.word_vocab) || size_of(word, 1) != config.word_emb_dim ||
        size_of(lemma, 0) != count(config.lemma_vocab) || size_of(lemma, 1) != config.word_emb_dim ||
        size_of(weights.weight("upos_emb.weight"), 0) != count(config.upos_vocab) ||
        size_of(weights.weight("pretrained_emb.weight"), 0) != count(config.pretrain_vocab) ||
        size_of(weights.weight("parserlstm.lstm.0.lstm.weight_ih_l0"), 1) != input_size ||
        size_of(weights.weight("deprel.scorer.W_bilin.bias"), 0) != count(config.relation_labels) - 4) {
        throw DepparseModelError("depparse tensor dimensions disagree with bundled configuration or vocabularies");
    }
    if (config.xpos_composite) {
        for (std::size_t k = 0; k < config.xpos_component_sizes.size(); ++k) {
            if (size_of(weights.weight(numbered("xpos_emb.", k, ".weight")), 0) != count(config.xpos_component_sizes[k])) {
                throw DepparseModelError("composite XPOS embedding dimensions disagree with its vocabulary");
            }
        }
    } else if (size_of(weights.weight("xpos_emb.weight"), 0) != count(config.xpos_vocab)) {
        throw DepparseModelError("XPOS embedding dimensions disagree with its vocabulary");
    }
    if (!config.charlm && size_of(weights.weight("charmodel.char_emb.weight"), 0) != count(config.char_vocab)) {
        throw DepparseModelError("depparse character tensor dimensions disagree with its vocabulary");
    }
}

}  // namespace

struct DepparseNetwork::State {
    State(std::shared_ptr<ModelBundle> opened, const DepparseNetworkConfig& network_config)
        : bundle(std::move(opened)), config(network_config), weights(*bundle, "missing depparse tensor: ") {}

    std::shared_ptr<ModelBundle> bundle;
    DepparseNetworkConfig config;
    Weights weights;
    TaggerEncoders encoders;
    nn::Embedding word_embedding;
    nn::Embedding lemma_embedding;
    nn::Embedding upos_embedding;
    std::vector<nn::Embedding> xpos_embeddings;  // one (plain) or one per component
    nn::Embedding pretrained_embedding;
    nn::Linear trans_pretrained;
    nn::CharWordEmbedding characters;
    nn::Linear trans_char;
    nn::HighwayLstm parser;
    nn::DeepBiaffine unlabeled;
    nn::DeepBiaffine deprel;
    nn::DeepBiaffine linearization;
    nn::DeepBiaffine distance;

    // Inputs of the sentences' positions, one sentence after another: [positions, D]; `forward` and
    // `backward` hold each sentence's character-LM rows (the root's first) when the parser reads them.
    at::Tensor inputs(const std::vector<const DepparseSentenceIds*>& sentences, const std::vector<at::Tensor>& forward,
                      const std::vector<at::Tensor>& backward) const;
    // (arcs [B, L, L], relations [B, L, L, C]) as log-probabilities; `mask` [B, L] marks real positions.
    std::pair<at::Tensor, at::Tensor> score(const at::Tensor& encoded, const at::Tensor& mask) const;
};

DepparseNetwork::DepparseNetwork() = default;
DepparseNetwork::DepparseNetwork(DepparseNetwork&&) noexcept = default;
DepparseNetwork& DepparseNetwork::operator=(DepparseNetwork&&) noexcept = default;
DepparseNetwork::~DepparseNetwork() = default;

DepparseNetwork::DepparseNetwork(std::shared_ptr<ModelBundle> bundle, const DepparseNetworkConfig& config,
                                 const JsonValue& assets)
    : state_(std::make_unique<State>(std::move(bundle), config)) {
    State& s = *state_;
    const Weights& w = s.weights;
    if (config.charlm) {
        s.encoders.build_charlms<DepparseModelError>(s.bundle, assets,
                                                     "depparse charLM directions disagree with their asset slots");
    }
    if (config.has_transformer) s.encoders.build_transformer(s.bundle, assets);
    require_tensors(w, config);
    const std::int64_t input_size = config.transformed_dim + 2 * config.word_emb_dim + 2 * config.tag_emb_dim +
                                    (config.charlm ? s.encoders.charlm_width() : config.transformed_dim) +
                                    s.encoders.transformer_width();
    check_dimensions(w, config, input_size);

    s.word_embedding = nn::Embedding::from(w, "word_emb.weight");
    s.lemma_embedding = nn::Embedding::from(w, "lemma_emb.weight");
    s.upos_embedding = nn::Embedding::from(w, "upos_emb.weight");
    if (config.xpos_composite) {
        for (std::size_t k = 0; k < config.xpos_component_sizes.size(); ++k) {
            s.xpos_embeddings.push_back(nn::Embedding::from(w, numbered("xpos_emb.", k, ".weight")));
        }
    } else {
        s.xpos_embeddings.push_back(nn::Embedding::from(w, "xpos_emb.weight"));
    }
    s.pretrained_embedding = nn::Embedding::from(w, "pretrained_emb.weight");
    s.trans_pretrained = nn::Linear::from(w, "trans_pretrained.", false);
    if (!config.charlm) {
        nn::LstmConfig char_config;
        char_config.hidden_size = config.char_hidden_dim;
        char_config.bidirectional = false;
        s.characters = nn::CharWordEmbedding::from<DepparseModelError>(
            w, "charmodel.", char_config, nn::CharWordEmbedding::Readout::attention, kShapeError);
        s.trans_char = nn::Linear::from(w, "trans_char.", false);
    }
    s.parser = nn::HighwayLstm::from<DepparseModelError>(w, "parserlstm", config.num_layers, input_size,
                                                         config.hidden_dim, kShapeError);
    s.unlabeled = nn::DeepBiaffine::from(w, "unlabeled");
    s.deprel = nn::DeepBiaffine::from(w, "deprel");
    if (config.linearization) s.linearization = nn::DeepBiaffine::from(w, "linearization");
    if (config.distance) s.distance = nn::DeepBiaffine::from(w, "distance");
}

at::Tensor DepparseNetwork::State::inputs(const std::vector<const DepparseSentenceIds*>& sentences,
                                          const std::vector<at::Tensor>& forward,
                                          const std::vector<at::Tensor>& backward) const {
    std::vector<std::int64_t> word_ids, lemma_ids, upos_ids, pretrained_ids, char_ids, char_lengths;
    std::vector<std::vector<std::int64_t>> xpos_ids(xpos_embeddings.size());
    for (const DepparseSentenceIds* sentence : sentences) {
        word_ids.insert(word_ids.end(), sentence->word_ids.begin(), sentence->word_ids.end());
        lemma_ids.insert(lemma_ids.end(), sentence->lemma_ids.begin(), sentence->lemma_ids.end());
        upos_ids.insert(upos_ids.end(), sentence->upos_ids.begin(), sentence->upos_ids.end());
        pretrained_ids.insert(pretrained_ids.end(), sentence->pretrained_ids.begin(), sentence->pretrained_ids.end());
        for (std::size_t k = 0; k < xpos_ids.size(); ++k) {
            xpos_ids[k].insert(xpos_ids[k].end(), sentence->xpos_ids[k].begin(), sentence->xpos_ids[k].end());
        }
        char_ids.insert(char_ids.end(), sentence->char_ids.begin(), sentence->char_ids.end());
        char_lengths.insert(char_lengths.end(), sentence->char_lengths.begin(), sentence->char_lengths.end());
    }
    at::Tensor pos = upos_embedding(upos_ids);
    for (std::size_t k = 0; k < xpos_embeddings.size(); ++k) pos = pos + xpos_embeddings[k](xpos_ids[k]);
    std::vector<at::Tensor> parts = {trans_pretrained(pretrained_embedding(pretrained_ids)), word_embedding(word_ids),
                                     lemma_embedding(lemma_ids), pos, pos};
    if (config.charlm) {
        parts.push_back(at::cat(forward, 0));
        parts.push_back(at::cat(backward, 0));
    } else {
        parts.push_back(trans_char(characters(char_ids, char_lengths)));
    }
    if (encoders.transformer) {
        // The start row stands for the root; the end row is dropped.
        std::vector<at::Tensor> rows;
        for (const DepparseSentenceIds* sentence : sentences) {
            const at::Tensor framed = encoders.transformer->encode(sentence->texts, true);
            rows.push_back(framed.narrow(0, 0, framed.size(0) - 1));
        }
        parts.push_back(at::cat(rows, 0));
    }
    return at::cat(parts, 1);
}

std::pair<at::Tensor, at::Tensor> DepparseNetwork::State::score(const at::Tensor& encoded,
                                                                const at::Tensor& mask) const {
    const std::int64_t length = encoded.size(1);
    at::Tensor arcs = unlabeled.single(encoded);
    const at::Tensor relations = deprel(encoded);
    const at::Tensor positions = at::arange(length, at::kLong);
    const at::Tensor offsets = positions.view({1, 1, length}) - positions.view({1, length, 1});
    if (linearization.defined()) {
        arcs = arcs + at::log_sigmoid(linearization.single(encoded) * offsets.sign().to(at::kFloat));
    }
    if (distance.defined()) {
        const at::Tensor predicted = at::softplus(distance.single(encoded), 1, 20) + 1;
        const at::Tensor target = offsets.abs().to(at::kFloat);
        arcs = arcs - at::log((target - predicted).pow(2) / 2 + 1);
    }
    const double minus_infinity = -std::numeric_limits<double>::infinity();
    arcs.masked_fill_(at::eye(length, at::kBool).unsqueeze(0), minus_infinity);
    if (mask.defined()) arcs.masked_fill_(mask.logical_not().unsqueeze(1), minus_infinity);
    return {at::log_softmax(arcs, 2), at::log_softmax(relations, 3)};
}

std::vector<DepparseScores> DepparseNetwork::scores(const std::vector<const DepparseSentenceIds*>& sentences,
                                                    bool batched) const {
    const State& s = *state_;
    // The character language models read "\n" for the root, then the words; every sentence first, in their
    // own packed runs.
    std::vector<at::Tensor> forward;
    std::vector<at::Tensor> backward;
    if (s.config.charlm) {
        std::vector<std::vector<std::string>> texts;
        texts.reserve(sentences.size());
        for (const DepparseSentenceIds* sentence : sentences) {
            std::vector<std::string> list;
            list.reserve(sentence->texts.size() + 1);
            list.emplace_back("\n");
            list.insert(list.end(), sentence->texts.begin(), sentence->texts.end());
            texts.push_back(std::move(list));
        }
        forward = s.encoders.forward->encode_many(texts);
        backward = s.encoders.backward->encode_many(texts);
    }
    nn::InferenceGuard guard;
    std::vector<DepparseScores> results(sentences.size());
    std::vector<std::size_t> lengths(sentences.size());
    for (std::size_t i = 0; i < sentences.size(); ++i) lengths[i] = sentences[i]->positions();
    const nn::LengthBatches batches = batched ? nn::length_batches(lengths, 0, static_cast<std::size_t>(s.config.batch_size))
                                              : nn::length_batches(lengths, 1);
    for (std::size_t b = 0; b < batches.count(); ++b) {
        std::vector<const DepparseSentenceIds*> members;
        std::vector<std::int64_t> sizes;
        std::vector<at::Tensor> member_forward;
        std::vector<at::Tensor> member_backward;
        for (std::size_t p = batches.begin(b); p < batches.end(b); ++p) {
            members.push_back(sentences[batches.order[p]]);
            if (s.config.charlm) {
                member_forward.push_back(forward[batches.order[p]]);
                member_backward.push_back(backward[batches.order[p]]);
            }
            sizes.push_back(static_cast<std::int64_t>(lengths[batches.order[p]]));
        }
        const auto k = static_cast<std::int64_t>(members.size());
        const at::Tensor flat = s.inputs(members, member_forward, member_backward);

        at::Tensor encoded;
        at::Tensor mask;
        if (k == 1) {
            encoded = s.parser(flat.unsqueeze(0));
        } else {
            const nn::PaddedBatch padded(flat, sizes);
            encoded = s.parser(padded.padded(), sizes);
            mask = padded.mask();
        }
        const auto [arcs, relations] = s.score(encoded, mask);
        const at::Tensor arcs32 = arcs.to(at::kFloat);
        const at::Tensor relations32 = relations.to(at::kFloat);
        for (std::int64_t j = 0; j < k; ++j) {
            const std::int64_t n = sizes[static_cast<std::size_t>(j)];
            DepparseScores& out = results[batches.order[batches.begin(b) + static_cast<std::size_t>(j)]];
            const at::Tensor arc = arcs32[j].narrow(0, 0, n).narrow(1, 0, n).contiguous();
            const at::Tensor rel = relations32[j].narrow(0, 0, n).narrow(1, 0, n).contiguous();
            out.positions = static_cast<std::size_t>(n);
            out.classes = static_cast<std::size_t>(rel.size(2));
            out.arcs.assign(arc.data_ptr<float>(), arc.data_ptr<float>() + arc.numel());
            out.relations.assign(rel.data_ptr<float>(), rel.data_ptr<float>() + rel.numel());
        }
    }
    return results;
}

}  // namespace quorvel::detail
