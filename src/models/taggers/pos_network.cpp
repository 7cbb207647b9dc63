/*
 * Builds and runs the part-of-speech network. The constructor loads the encoders, derives the
 * tagger's input width from them and the configuration, and declares every tensor; once the
 * declarations load, the XPOS and feature scorers are folded with the UPOS embedding table and the
 * originals are dropped. predict encodes character-LM rows for all sentences up front, groups the
 * sentences into length batches, and for each batch concatenates their inputs, runs the highway
 * LSTM over a padded batch and classifies the unpadded rows. UPOS is chosen by argmax and its ids
 * drive the folded XPOS and feature classifiers; each sentence's slice of the batch results is
 * stored at its input position.
 */
#include "models/taggers/pos_network.hpp"

#include <ATen/ATen.h>

#include <algorithm>
#include <string>

#include "bundle/tensor_view.hpp"
#include "models/taggers/tagger_network.hpp"
#include "nn/biaffine.hpp"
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
using nn::Dim;

const nn::TensorWording kWording = nn::TensorWording::of_kind("POS");
// These texts go with each checked dimension, so a mismatch names which vocabulary, classifier
// group or input profile disagreed with the bundle.
constexpr std::string_view kVocabularies = "POS tensor dimensions disagree with bundled vocabularies";
constexpr std::string_view kXpos = "XPOS tensor dimensions disagree with its vocabulary";
constexpr std::string_view kCompositeXpos = "composite XPOS tensor dimensions disagree with its vocabulary";
constexpr std::string_view kCharacters = "POS character tensor dimensions disagree with its vocabulary";
constexpr std::string_view kInput = "POS tagger input size disagrees with its embedding profile";

// Padded positions run through the tagger at once, within the bundle's own budget: a position holds some
// 15 kB of recurrent and highway activations, so the usual budget of 5000 would take about 70 MB for a
// moment, while a thousand positions already keep the matrix products efficient. A sentence's tags do not
// depend on the sentences it is batched with.
constexpr std::size_t kRunPositions = 1024;

}  // namespace

// Everything the network keeps between construction and prediction: its own bundle reference and
// copy of the configuration, the loaded encoders, and the layers that declare fills.
struct POSNetwork::State {
    State(std::shared_ptr<ModelBundle> opened, const POSNetworkConfig& network_config)
        : bundle(std::move(opened)), config(network_config) {}

    std::shared_ptr<ModelBundle> bundle;
    POSNetworkConfig config;
    ModelEncoders encoders;

    nn::Embedding word_embedding;
    nn::Embedding pretrained_embedding;
    nn::Linear trans_pretrained;
    TaggerCharacters characters;  // without character language models
    // Left undeclared when charlm_transform_dim is 0; inputs checks defined() and then passes the
    // character-LM rows through unprojected.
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
    // Class counts per classifier, read from each scorer's weight rows just before the scorers are
    // released; best_per_slice walks them left to right, so composite XPOS sizes 5 and 3 mean
    // score columns 0–4 and 5–7.
    std::vector<std::int64_t> xpos_sizes;
    std::vector<std::int64_t> feature_sizes;
    // The table and the scorers the two groups are folded from, while the network is declared.
    at::Tensor upos_table;
    std::vector<nn::Biaffine> xpos_scorers;
    std::vector<nn::Biaffine> feature_scorers;

    // Every tensor the network reads, declared once; the layers get their views when all are checked.
    void declare(nn::TensorDeclaration& tensors, std::int64_t input_size);

    // Inputs of the sentences, one after another: [words, D]; `forward` and `backward` hold each sentence's
    // character-LM rows when the tagger reads them.
    at::Tensor inputs(const std::vector<const POSSentenceIds*>& sentences, std::int64_t words,
                      const std::vector<at::Tensor>& forward, const std::vector<at::Tensor>& backward) const;
    POSPrediction classify(const at::Tensor& encoded) const;
};

// Defaulted here rather than in the header because destroying or moving the unique_ptr<State>
// needs State to be a complete type, which it is only in this file.
POSNetwork::POSNetwork() = default;
POSNetwork::POSNetwork(POSNetwork&&) noexcept = default;
POSNetwork& POSNetwork::operator=(POSNetwork&&) noexcept = default;
POSNetwork::~POSNetwork() = default;

POSNetwork::POSNetwork(std::shared_ptr<ModelBundle> bundle, const POSNetworkConfig& config, const JsonValue& assets)
    : state_(std::make_unique<State>(std::move(bundle), config)) {
    State& s = *state_;
    // Every tensor is viewed before any encoder reads one, so a dtype no view takes is the network's to refuse.
    const Weights weights(*s.bundle, kWording.missing);
    load_tagger_encoders<POSModelError>(s.encoders, s.bundle, assets, config.charlm, config.has_transformer,
                                        "POS charLM directions disagree with their asset slots", kInput);
    // Width of the character part of the input: without character LMs, the own character model's
    // output of transformed_dim; with them, both directions projected to charlm_transform_dim, or
    // the encoders' own width when that is 0. With word_emb_dim 75, transformed_dim 125 and no
    // charLM or transformer, input_size is 75 + 125 + 125 + 0 = 325.
    const std::int64_t characters = !config.charlm ? config.transformed_dim
                                    : config.charlm_transform_dim > 0 ? 2 * config.charlm_transform_dim
                                                                      : s.encoders.charlm_width();
    const std::int64_t input_size =
        config.word_emb_dim + config.transformed_dim + characters + s.encoders.transformer_width();
    // declare must run before load, because load is the step after which the layers hold checked
    // views and the fold registered with then can use them.
    nn::TensorDeclaration tensors(weights.weights(), kWording);
    s.declare(tensors, input_size);
    tensors.load();
}

void POSNetwork::State::declare(nn::TensorDeclaration& tensors, std::int64_t input_size) {
    const POSNetworkConfig& c = config;
    // The hidden layers read the tagger's output, 2 × hidden_dim wide; hidden_dim 200 gives 400
    // columns.
    const std::int64_t hidden = 2 * c.hidden_dim;
    auto count = [](std::size_t n) { return static_cast<std::int64_t>(n); };
    word_embedding.declare(tensors, "word_emb.weight", Dim(count(c.word_vocab), kVocabularies),
                           Dim(c.word_emb_dim, kVocabularies));
    pretrained_embedding.declare(tensors, "pretrained_emb.weight", Dim(count(c.pretrain_vocab), kVocabularies),
                                 Dim::at_least(1));
    // The projection's input width is tied to the pretrained table's column count, whatever that
    // turns out to be, and its output width to transformed_dim.
    trans_pretrained.declare(tensors, "trans_pretrained.", c.transformed_dim, Dim::of("pretrained_emb.weight", 1), false);
    tagger.declare(tensors, "taggerlstm", c.num_layers, input_size, c.hidden_dim, kInput);
    upos_hidden.declare(tensors, "upos_hid.", Dim::at_least(1), hidden);
    // Rows must equal the UPOS vocabulary size and columns must equal the hidden layer's output
    // rows, so each UPOS id has one classifier row.
    upos_classifier.declare(tensors, "upos_clf.", Dim(count(c.upos_vocab), kVocabularies), Dim::of("upos_hid.weight", 0));
    // Every predicted UPOS id needs an embedding row to fold the classifiers with.
    tensors.tensor("upos_emb.weight", {Dim::at_least(count(c.upos_vocab)), c.tag_emb_dim}, upos_table);
    xpos_hidden.declare(tensors, "xpos_hid.", Dim::at_least(1), hidden);
    feature_hidden.declare(tensors, "ufeats_hid.", Dim::at_least(1), hidden);

    // Each scorer reads its group's hidden features and an embedding row, each with its constant.
    std::vector<std::string> xpos_names;
    std::vector<Dim> xpos_classes;
    // Composite XPOS gets one scorer per component, named by its index and sized by that
    // component's vocabulary; plain XPOS gets a single scorer sized by the whole XPOS vocabulary.
    if (c.xpos_composite) {
        for (std::size_t k = 0; k < c.xpos_component_sizes.size(); ++k) {
            xpos_names.push_back(numbered("xpos_clf.", k, ".W_bilin"));
            xpos_classes.emplace_back(count(c.xpos_component_sizes[k]), kCompositeXpos);
        }
    } else {
        xpos_names.push_back("xpos_clf.W_bilin");
        xpos_classes.emplace_back(count(c.xpos_vocab), kXpos);
    }
    xpos_scorers.resize(xpos_names.size());
    for (std::size_t k = 0; k < xpos_names.size(); ++k) {
        xpos_scorers[k].declare(tensors, xpos_names[k], xpos_classes[k], Dim::of("xpos_hid.weight", 0, 1),
                                c.tag_emb_dim + 1);
    }
    // The character-LM projections are sized from the encoders' hidden sizes, which is why the
    // constructor loads the encoders before declaring; without charLM only the own character model
    // is declared.
    if (!c.charlm) {
        characters.declare(tensors, Dim(count(c.char_vocab), kCharacters), c.char_emb_dim, c.char_hidden_dim,
                           c.transformed_dim);
    } else if (c.charlm_transform_dim > 0) {
        forward_transform.declare(tensors, "charmodel_forward_transform.", c.charlm_transform_dim,
                                  encoders.forward->hidden_size(), false);
        backward_transform.declare(tensors, "charmodel_backward_transform.", c.charlm_transform_dim,
                                   encoders.backward->hidden_size(), false);
    }
    feature_scorers.resize(c.feature_sizes.size());
    for (std::size_t f = 0; f < c.feature_sizes.size(); ++f) {
        feature_scorers[f].declare(tensors, numbered("ufeats_clf.", f, ".W_bilin"), count(c.feature_sizes[f]),
                                   Dim::of("ufeats_hid.weight", 0, 1), c.tag_emb_dim + 1);
    }
    // Runs once the declarations are loaded. The feature fold is tried only if the XPOS fold
    // succeeded, and any failure throws. The class counts are read from the scorers before the
    // scorers and the UPOS table are released, leaving only the folded classifiers in memory.
    tensors.then([this] {
        bool ok = false;
        xpos_classifiers = nn::EmbeddedBiaffine(xpos_scorers, upos_table, ok);
        if (ok) feature_classifiers = nn::EmbeddedBiaffine(feature_scorers, upos_table, ok);
        if (!ok) throw std::logic_error("declared biaffine scorers did not fold");
        for (const nn::Biaffine& scorer : xpos_scorers) xpos_sizes.push_back(scorer.weight().size(0));
        for (const nn::Biaffine& scorer : feature_scorers) feature_sizes.push_back(scorer.weight().size(0));
        xpos_scorers.clear();
        feature_scorers.clear();
        upos_table = at::Tensor();
    });
}

// Ids of all member sentences are concatenated in member order, so row r of the result is word r
// of that concatenation. Under charLM, char_ids and char_lengths stay empty and only the forward
// and backward rows are used. The widths of the parts must add up to the input_size the tagger was
// declared with.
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
    // The encoders compute in their own dtypes; the tagger in its weights'.
    const at::ScalarType dtype = parts.front().scalar_type();
    if (config.charlm) {
        // Rows are concatenated in the same member order as the ids above, because predict pushes
        // each member's forward and backward tensors alongside the member itself.
        at::Tensor f = at::cat(forward, 0).to(dtype);
        at::Tensor b = at::cat(backward, 0).to(dtype);
        if (forward_transform.defined()) {
            f = forward_transform(f);
            b = backward_transform(b);
        }
        parts.push_back(f);
        parts.push_back(b);
    } else {
        parts.push_back(characters(char_ids, char_lengths));
    }
    if (encoders.transformer) {
        std::vector<at::Tensor> rows;
        // Each sentence's words are encoded separately and stacked; this relies on sentence_ids
        // keeping the words whenever a transformer is configured.
        for (const POSSentenceIds* sentence : sentences) rows.push_back(encoders.transformer->encode(sentence->words, false));
        parts.push_back(at::cat(rows, 0).to(dtype));
    }
    // Joined along columns into [words, input_size].
    return at::cat(parts, 1);
}

namespace {

// The first best class of each row within each classifier's slice of `scores` [rows, sum of sizes].
std::vector<std::vector<std::int64_t>> best_per_slice(const at::Tensor& scores, const std::vector<std::int64_t>& sizes) {
    // Converted to contiguous float so that each row can be walked through a raw pointer at r ×
    // width. The strict comparison keeps the first of equal scores: a slice scoring 0.2, 0.9, 0.9
    // gives 1.
    const at::Tensor values = scores.to(at::kFloat).contiguous();
    const std::int64_t rows = values.size(0);
    const std::int64_t width = values.size(1);
    const float* data = values.data_ptr<float>();
    // Laid out as [classifier][row], the shape POSPrediction stores.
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

// UPOS is decided first because both folded classifiers take the predicted UPOS ids to pick their
// embedding rows, so every XPOS and feature choice follows the predicted UPOS.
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
    // The tagger, the classifiers and the slicing below run under the guard; the charLM encoding
    // above runs before it.
    nn::InferenceGuard guard;
    std::vector<POSPrediction> results(sentences.size());
    std::vector<std::size_t> lengths(sentences.size());
    for (std::size_t i = 0; i < sentences.size(); ++i) lengths[i] = sentences[i]->size();
    // The token budget is the smaller of the configured maximum and kRunPositions: the default
    // 5000 gives 1024, and a configured 500 gives 500.
    const std::size_t budget = std::min(kRunPositions, static_cast<std::size_t>(s.config.batch_maximum_tokens));
    const nn::LengthBatches batches =
        batched ? nn::length_batches(lengths, static_cast<std::size_t>(s.config.batch_size), budget)
                : nn::length_batches(lengths, 1);
    for (std::size_t b = 0; b < batches.count(); ++b) {
        std::vector<const POSSentenceIds*> members;
        std::vector<std::int64_t> sizes;
        std::vector<at::Tensor> member_forward;
        std::vector<at::Tensor> member_backward;
        std::int64_t words = 0;
        // batches.order maps a sorted position to an input index; that same index picks the
        // sentence, its character-LM rows and its length, which keeps all four aligned.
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
        // The inputs, flat and padded, are gone once the first layer has read them.
        at::Tensor encoded;
        {
            nn::PaddedBatch padded(s.inputs(members, words, member_forward, member_backward), sizes);
            // padded.rows turns the tagger's padded output back into flat rows in member order, so
            // classify sees one row per word, in the order inputs produced them.
            encoded = padded.rows(s.tagger(padded.take_padded(), sizes));
        }
        const POSPrediction batch = s.classify(encoded);
        // Released before the per-sentence copies below, so a batch's encoded activations are not
        // held while slicing.
        encoded.reset();

        std::int64_t start = 0;
        // Batch rows are sliced back by sentence length: sizes 3 and 2 give rows 0–2 to the first
        // member and rows 3–4 to the second, each stored at its input position through
        // batches.order.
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
