#include "models/taggers/depparse_network.hpp"

#include <ATen/ATen.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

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

using Weights = WeightTable<DepparseModelError>;
using nn::Dim;

const nn::TensorWording kWording = nn::TensorWording::of_kind("depparse");
constexpr std::string_view kDimensions =
    "depparse tensor dimensions disagree with bundled configuration or vocabularies";
constexpr std::string_view kXpos = "XPOS embedding dimensions disagree with its vocabulary";
constexpr std::string_view kCompositeXpos = "composite XPOS embedding dimensions disagree with its vocabulary";
constexpr std::string_view kCharacters = "depparse character tensor dimensions disagree with its vocabulary";

// The tensors of one deep biaffine scorer, built into the layer once every tensor is checked: both
// projections of the encoded input (any width each), the scorer over their widths plus their constants,
// and its bias, whose rows the profile checks against the relation labels.
struct ScorerTensors {
    nn::Linear first;
    nn::Linear second;
    at::Tensor weight;
    at::Tensor bias;

    void declare(nn::TensorDeclaration& tensors, const std::string& prefix, std::int64_t input, Dim outputs) {
        first.declare(tensors, prefix + ".W1.", Dim::at_least(1), input);
        second.declare(tensors, prefix + ".W2.", Dim::at_least(1), input);
        const std::string scorer = prefix + ".scorer.W_bilin.weight";
        tensors.tensor(scorer, {Dim::of(prefix + ".W1.weight", 0, 1), Dim::of(prefix + ".W2.weight", 0, 1), outputs.lo},
                       weight);
        tensors.tensor(prefix + ".scorer.W_bilin.bias", {outputs}, bias);
    }

    nn::DeepBiaffine build() { return nn::DeepBiaffine(std::move(first), std::move(second), weight, bias); }
};

}  // namespace

struct DepparseNetwork::State {
    State(std::shared_ptr<ModelBundle> opened, const DepparseNetworkConfig& network_config)
        : bundle(std::move(opened)), config(network_config) {}

    std::shared_ptr<ModelBundle> bundle;
    DepparseNetworkConfig config;
    ModelEncoders encoders;
    nn::Embedding word_embedding;
    nn::Embedding lemma_embedding;
    nn::Embedding upos_embedding;
    std::vector<nn::Embedding> xpos_embeddings;  // one (plain) or one per component
    nn::Embedding pretrained_embedding;
    nn::Linear trans_pretrained;
    TaggerCharacters characters;  // without character language models
    nn::HighwayLstm parser;
    nn::DeepBiaffine unlabeled;
    nn::DeepBiaffine deprel;
    nn::DeepBiaffine linearization;
    nn::DeepBiaffine distance;
    // The scorers' tensors while the network is declared.
    std::vector<ScorerTensors> scorers;

    // Every tensor the network reads, declared once; the layers get their views when all are checked.
    void declare(nn::TensorDeclaration& tensors, std::int64_t input_size);

    // Inputs of the sentences' positions, one sentence after another: [positions, D]; `forward` and
    // `backward` hold each sentence's character-LM rows (the root's first) when the parser reads them.
    at::Tensor inputs(const std::vector<const DepparseSentenceIds*>& sentences, const std::vector<at::Tensor>& forward,
                      const std::vector<at::Tensor>& backward) const;
    // The scorers' sides of every position of a run; absent scorers' stay undefined.
    struct Sides {
        nn::DeepBiaffine::Sides unlabeled, deprel, linearization, distance;
        Sides narrow(std::int64_t first, std::int64_t rows, std::int64_t positions) const;
    };
    Sides sides(const at::Tensor& encoded) const;
    // (arcs [B, L, L], relations [B, L, L, C]) as log-probabilities of a group's sides; `mask` [B, L] marks
    // real positions. `scratch` holds the relation scorer's intermediate from one call to the next.
    std::pair<at::Tensor, at::Tensor> score(const Sides& sides, const at::Tensor& mask, at::Tensor& scratch) const;
};

DepparseNetwork::DepparseNetwork() = default;
DepparseNetwork::DepparseNetwork(DepparseNetwork&&) noexcept = default;
DepparseNetwork& DepparseNetwork::operator=(DepparseNetwork&&) noexcept = default;
DepparseNetwork::~DepparseNetwork() = default;

DepparseNetwork::DepparseNetwork(std::shared_ptr<ModelBundle> bundle, const DepparseNetworkConfig& config,
                                 const JsonValue& assets)
    : state_(std::make_unique<State>(std::move(bundle), config)) {
    State& s = *state_;
    // Every tensor is viewed before any encoder reads one, so a dtype no view takes is the network's to refuse.
    const Weights weights(*s.bundle, kWording.missing);
    load_tagger_encoders<DepparseModelError>(s.encoders, s.bundle, assets, config.charlm, config.has_transformer,
                                             "depparse charLM directions disagree with their asset slots",
                                             kDimensions);
    // The models are given the root in front of every sentence: a tagger's identical models leave those
    // rows for them.
    if (s.encoders.forward) s.encoders.forward->read_rooted();
    if (s.encoders.backward) s.encoders.backward->read_rooted();
    const std::int64_t input_size = config.transformed_dim + 2 * config.word_emb_dim + 2 * config.tag_emb_dim +
                                    (config.charlm ? s.encoders.charlm_width() : config.transformed_dim) +
                                    s.encoders.transformer_width();
    nn::TensorDeclaration tensors(weights.weights(), kWording);
    s.declare(tensors, input_size);
    tensors.load();
}

void DepparseNetwork::State::declare(nn::TensorDeclaration& tensors, std::int64_t input_size) {
    const DepparseNetworkConfig& c = config;
    auto count = [](std::size_t n) { return static_cast<std::int64_t>(n); };
    const std::int64_t encoded = 2 * c.hidden_dim;
    word_embedding.declare(tensors, "word_emb.weight", Dim(count(c.word_vocab), kDimensions),
                           Dim(c.word_emb_dim, kDimensions));
    lemma_embedding.declare(tensors, "lemma_emb.weight", Dim(count(c.lemma_vocab), kDimensions),
                            Dim(c.word_emb_dim, kDimensions));
    upos_embedding.declare(tensors, "upos_emb.weight", Dim(count(c.upos_vocab), kDimensions), c.tag_emb_dim);
    pretrained_embedding.declare(tensors, "pretrained_emb.weight", Dim(count(c.pretrain_vocab), kDimensions),
                                 Dim::at_least(1));
    trans_pretrained.declare(tensors, "trans_pretrained.", c.transformed_dim, Dim::of("pretrained_emb.weight", 1), false);
    // The initial states come with the parser's layers; a bundle without them is told so first.
    tensors.require("parserlstm_h_init");
    tensors.require("parserlstm_c_init");
    // Four scorers at most, sized once: their slots must stay where they are until loaded.
    scorers.resize(4);
    scorers[0].declare(tensors, "unlabeled", encoded, 1);
    scorers[1].declare(tensors, "deprel", encoded, Dim(count(c.relation_labels) - 4, kDimensions));

    if (c.xpos_composite) {
        for (std::size_t k = 0; k < c.xpos_component_sizes.size(); ++k) tensors.require(numbered("xpos_emb.", k, ".weight"));
        xpos_embeddings.resize(c.xpos_component_sizes.size());
        for (std::size_t k = 0; k < c.xpos_component_sizes.size(); ++k) {
            xpos_embeddings[k].declare(tensors, numbered("xpos_emb.", k, ".weight"),
                                       Dim(count(c.xpos_component_sizes[k]), kCompositeXpos), c.tag_emb_dim);
        }
    } else {
        xpos_embeddings.resize(1);
        xpos_embeddings[0].declare(tensors, "xpos_emb.weight", Dim(count(c.xpos_vocab), kXpos), c.tag_emb_dim);
    }
    if (!c.charlm) {
        characters.declare(tensors, Dim(count(c.char_vocab), kCharacters), c.char_emb_dim, c.char_hidden_dim,
                           c.transformed_dim);
    }
    parser.declare(tensors, "parserlstm", c.num_layers, input_size, c.hidden_dim, kDimensions);
    if (c.linearization) scorers[2].declare(tensors, "linearization", encoded, 1);
    if (c.distance) scorers[3].declare(tensors, "distance", encoded, 1);
    // Required by the profile, though the parser reads the part-of-speech embedding in their place.
    for (std::size_t k = 0; k < c.feature_count; ++k) tensors.require(numbered("ufeats_emb.", k, ".weight"));

    tensors.then([this] {
        unlabeled = scorers[0].build();
        deprel = scorers[1].build();
        if (config.linearization) linearization = scorers[2].build();
        if (config.distance) distance = scorers[3].build();
        scorers.clear();
    });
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
    // The encoders compute in their own dtypes; the parser in its weights'.
    const at::ScalarType dtype = pos.scalar_type();
    if (config.charlm) {
        parts.push_back(at::cat(forward, 0).to(dtype));
        parts.push_back(at::cat(backward, 0).to(dtype));
    } else {
        parts.push_back(characters(char_ids, char_lengths));
    }
    if (encoders.transformer) {
        // The start row stands for the root; the end row is dropped.
        std::vector<at::Tensor> rows;
        for (const DepparseSentenceIds* sentence : sentences) {
            const at::Tensor framed = encoders.transformer->encode(sentence->texts, true);
            rows.push_back(framed.narrow(0, 0, framed.size(0) - 1));
        }
        parts.push_back(at::cat(rows, 0).to(dtype));
    }
    return at::cat(parts, 1);
}

DepparseNetwork::State::Sides DepparseNetwork::State::Sides::narrow(std::int64_t first, std::int64_t rows,
                                                                    std::int64_t positions) const {
    const auto cut = [&](const nn::DeepBiaffine::Sides& s) {
        return s.first.defined() ? s.narrow(first, rows, positions) : s;
    };
    return {cut(unlabeled), cut(deprel), cut(linearization), cut(distance)};
}

DepparseNetwork::State::Sides DepparseNetwork::State::sides(const at::Tensor& encoded) const {
    Sides s{unlabeled.single_sides(encoded), deprel.sides(encoded), {}, {}};
    if (linearization.defined()) s.linearization = linearization.single_sides(encoded);
    if (distance.defined()) s.distance = distance.single_sides(encoded);
    return s;
}

std::pair<at::Tensor, at::Tensor> DepparseNetwork::State::score(const Sides& sides, const at::Tensor& mask,
                                                                at::Tensor& scratch) const {
    const std::int64_t length = sides.unlabeled.first.size(1);
    at::Tensor arcs = unlabeled.single(sides.unlabeled);
    const at::Tensor relations = deprel(sides.deprel, &scratch);
    const at::Tensor positions = at::arange(length, at::kLong);
    const at::Tensor offsets = positions.view({1, 1, length}) - positions.view({1, length, 1});
    if (linearization.defined()) {
        arcs = arcs + at::log_sigmoid(linearization.single(sides.linearization) * offsets.sign().to(at::kFloat));
    }
    if (distance.defined()) {
        const at::Tensor predicted = at::softplus(distance.single(sides.distance), 1, 20) + 1;
        const at::Tensor target = offsets.abs().to(at::kFloat);
        arcs = arcs - at::log((target - predicted).pow(2) / 2 + 1);
    }
    const double minus_infinity = -std::numeric_limits<double>::infinity();
    arcs.masked_fill_(at::eye(length, at::kBool).unsqueeze(0), minus_infinity);
    if (mask.defined()) arcs.masked_fill_(mask.logical_not().unsqueeze(1), minus_infinity);
    return {at::log_softmax(arcs, 2), at::log_softmax(relations, 3)};
}

namespace {

// Padded positions run through the network at once, within the bundle's own budget: a position holds
// about 40 kB of recurrent and highway activations, so a batch of the usual budget of 5000 would take
// some 200 MB, while a few dozen sentences already keep the matrix products efficient. Each sentence's
// scores do not depend on the sentences it is batched with.
constexpr std::size_t kRunPositions = 1024;
// Positions scored at once within such a run: the relation scorer's intermediate holds classes times its
// second width floats per position (about 20 kB), and with eight threads each thread's largest group of a
// document stays with the allocator. Groups of a few short sentences keep the products efficient.
constexpr std::int64_t kScoredPositions = 64;
// Positions whose scorer sides are made at once: the maths library packs a projection's weights once per
// product, which for every group of 64 positions took about a twentieth of the parser's time, and the sides
// (some 10 kB a position) stay in blocks small enough for the allocator's heap.
constexpr std::int64_t kSidePositions = 128;

// Sentences from `first` on (of `count`, longest first, `sizes` their lengths) that fit `positions` padded
// positions; at least one.
std::int64_t rows_within(const std::vector<std::int64_t>& sizes, std::int64_t first, std::int64_t count,
                         std::int64_t positions) {
    return std::min(count, std::max<std::int64_t>(1, positions / sizes[static_cast<std::size_t>(first)]));
}

// Rows 0 .. n - 1 of `scores` [L, L, ...] (a float32 tensor with contiguous rows), each cut to its first n
// entries, one after another into `out`.
void copy_square(const at::Tensor& scores, std::int64_t n, std::vector<float>& out) {
    const std::int64_t row = scores.stride(0);
    const std::int64_t kept = n * (scores.dim() > 2 ? scores.size(2) : 1);
    out.resize(static_cast<std::size_t>(n * kept));
    const float* source = scores.data_ptr<float>();
    for (std::int64_t i = 0; i < n; ++i) std::copy_n(source + i * row, kept, out.data() + i * kept);
}

}  // namespace

void DepparseNetwork::score_each(const std::vector<const DepparseSentenceIds*>& sentences, bool batched,
                                 const ScoreVisitor& visit) const {
    const State& s = *state_;
    nn::InferenceGuard guard;
    std::vector<std::size_t> lengths(sentences.size());
    for (std::size_t i = 0; i < sentences.size(); ++i) lengths[i] = sentences[i]->positions();
    const std::size_t budget = std::min(kRunPositions, static_cast<std::size_t>(s.config.batch_size));
    const nn::LengthBatches batches = batched ? nn::length_batches(lengths, 0, budget)
                                              : nn::length_batches(lengths, 1);
    DepparseScores out;
    for (std::size_t b = 0; b < batches.count(); ++b) {
        std::vector<const DepparseSentenceIds*> members;
        std::vector<std::int64_t> sizes;
        for (std::size_t p = batches.begin(b); p < batches.end(b); ++p) {
            members.push_back(sentences[batches.order[p]]);
            sizes.push_back(static_cast<std::int64_t>(lengths[batches.order[p]]));
        }
        // The character language models read "\n" for the root, then the words, in packed runs of their
        // own; run by run, so that their rows of a whole document never exist at once.
        std::vector<at::Tensor> member_forward;
        std::vector<at::Tensor> member_backward;
        if (s.config.charlm) {
            std::vector<std::vector<std::string>> texts;
            texts.reserve(members.size());
            for (const DepparseSentenceIds* sentence : members) {
                std::vector<std::string> list;
                list.reserve(sentence->texts.size() + 1);
                list.emplace_back("\n");
                list.insert(list.end(), sentence->texts.begin(), sentence->texts.end());
                texts.push_back(std::move(list));
            }
            member_forward = s.encoders.forward->encode_many(texts);
            member_backward = s.encoders.backward->encode_many(texts);
        }
        const auto k = static_cast<std::int64_t>(members.size());
        at::Tensor encoded;
        at::Tensor mask;
        {
            // Handed over, so that the inputs go once the first layer has read them.
            at::Tensor flat = s.inputs(members, member_forward, member_backward);
            if (k == 1) {
                encoded = s.parser(std::move(flat.unsqueeze_(0)));
            } else {
                nn::PaddedBatch padded(flat, sizes);
                flat.reset();
                mask = padded.mask();
                encoded = s.parser(padded.take_padded(), sizes);
            }
        }
        // Sentences are scored a few at a time, each group padded only to its own longest sentence (the
        // first, as the batch is sorted): rows never see each other, and padded heads are masked out. The
        // groups share the relation scorer's intermediate; it goes once the last group is scored, so that
        // neither that group's trees nor the next batch's encoder are made beside it. The scorers' sides
        // of every position, which each product gives a position alone, are made for several groups at once.
        at::Tensor scratch;
        for (std::int64_t chunk = 0; chunk < k;) {
            const std::int64_t chunk_rows = rows_within(sizes, chunk, k - chunk, kSidePositions);
            const std::int64_t chunk_longest = sizes[static_cast<std::size_t>(chunk)];
            const State::Sides sides =
                s.sides(encoded.narrow(0, chunk, chunk_rows).narrow(1, 0, chunk_longest).contiguous());
            for (std::int64_t group = 0; group < chunk_rows;) {
                const std::int64_t first = chunk + group;
                const std::int64_t longest = sizes[static_cast<std::size_t>(first)];
                const std::int64_t rows = rows_within(sizes, first, chunk_rows - group, kScoredPositions);
                const at::Tensor part_mask =
                    mask.defined() ? mask.narrow(0, first, rows).narrow(1, 0, longest) : mask;
                const auto [arcs, relations] = s.score(sides.narrow(group, rows, longest), part_mask, scratch);
                if (first + rows >= k) scratch.reset();
                const at::Tensor arcs32 = arcs.to(at::kFloat).contiguous();
                const at::Tensor relations32 = relations.to(at::kFloat).contiguous();
                for (std::int64_t j = 0; j < rows; ++j) {
                    const std::size_t member = static_cast<std::size_t>(first + j);
                    const std::int64_t n = sizes[member];
                    out.positions = static_cast<std::size_t>(n);
                    out.classes = static_cast<std::size_t>(relations32.size(3));
                    copy_square(arcs32[j], n, out.arcs);
                    copy_square(relations32[j], n, out.relations);
                    visit(batches.order[batches.begin(b) + member], out);
                }
                group += rows;
            }
            chunk += chunk_rows;
        }
    }
}

std::vector<DepparseScores> DepparseNetwork::scores(const std::vector<const DepparseSentenceIds*>& sentences,
                                                    bool batched) const {
    std::vector<DepparseScores> results(sentences.size());
    score_each(sentences, batched, [&](std::size_t i, const DepparseScores& scores) { results[i] = scores; });
    return results;
}

}  // namespace quorvel::detail
