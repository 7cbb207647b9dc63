#include "models/structure/coref_network.hpp"

#include <ATen/ATen.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "bundle/tensor_view.hpp"
#include "encoders/native_transformer.hpp"
#include "models/structure/coref_clusters.hpp"
#include "nn/inference_guard.hpp"
#include "nn/linear.hpp"
#include "nn/tensor_declaration.hpp"

namespace quorvel::detail {

namespace {

using nn::Dim;

constexpr ViewPolicy kCorefViews{"ATen view does not support coref bundle dtype: ",
                                 kViewFloat32 | kViewFloat64 | kViewFloat16 | kViewBFloat16 | kViewInt64};

const nn::TensorWording kWording = nn::TensorWording::of_kind("coref");
constexpr std::string_view kDisagree = "coref tensor dimensions disagree";

// Rows of the pair and span tensors a batch may hold at once; batches this size keep the products
// efficient while their intermediates stay small. The pair layer gathers, sums and multiplies into two
// [rows, pair width] buffers: at 512 rows (2 MB each at a width of 1024) they stay in the cache from one
// pass to the next, where 4096 rows sent every pass to memory. The span scorer's layers and convolutions
// over 512 padded positions took about a third of the time they took over 8192.
constexpr std::int64_t kPairRows = 512;
constexpr std::int64_t kSpanRows = 512;

using Weights = WeightTable<CorefModelError>;

// Per-call scratch of the split pair layer, sized for the largest batch and reused by every batch.
struct PairBuffers {
    at::Tensor products;  // [rows, H]
    at::Tensor pre;       // [rows, O]
    at::Tensor shares;    // [rows, O]
};

std::string hidden_prefix(std::int64_t layer) { return "a_scorer.hidden." + std::to_string(3 * layer) + "."; }

at::Tensor long_tensor(const std::vector<std::int64_t>& values) {
    return at::tensor(at::ArrayRef<std::int64_t>(values), at::TensorOptions().dtype(at::kLong));
}

// The transformer's rows are float32, so the network computes in float32 whatever dtype its bundle stores.
void to_float(at::Tensor& tensor) {
    if (tensor.defined() && tensor.scalar_type() != at::kFloat) tensor = tensor.to(at::kFloat).contiguous();
}

void to_float(nn::Linear& layer) {
    at::Tensor weight = layer.weight();
    at::Tensor bias = layer.bias();
    to_float(weight);
    to_float(bias);
    layer = nn::Linear(std::move(weight), std::move(bias));
}

}  // namespace

struct CorefNetwork::State {
    std::shared_ptr<ModelBundle> bundle;
    Weights weights;
    std::unique_ptr<NativeTransformer> transformer;
    CorefNetworkConfig config;
    CorefTransformerIds transformer_ids;  // the windows' opening and closing ids, the fixed subwords

    nn::Linear attention;     // "we.attn.": [1, H]
    nn::Linear rough;         // "rough_scorer.bilinear.": [H, H]
    at::Tensor distance_emb;  // [9, D]
    at::Tensor speaker_emb;   // [2, S], with speakers
    std::vector<nn::Linear> hidden;
    nn::Linear out;           // [1, A]
    at::Tensor start_map;     // [1, R] with R >= rough_k, with singletons
    nn::Linear sp0, sp3, sp6;
    at::Tensor conv0_weight, conv0_bias, conv1_weight, conv1_bias;  // kernels 3 wide
    at::Tensor sp_emb;        // [128, P]
    nn::Linear zeros0, zeros2;

    // The first pair layer applied part by part: [a, b, a * b, pair features] times W is a W_a + b W_b +
    // (a * b) W_ab + pair W_p, so the first two and the embedded pair features are projected once per word
    // or table row instead of once per candidate.
    at::Tensor pair_a, pair_b, pair_bias;  // [O, H] and [O, H], bias [O]
    at::Tensor pair_ab_t;                  // [H, O], the a * b part transposed for the product
    // The pair features' share of the first layer for each distance bucket (with speakers, for each bucket
    // and same-speaker flag: row 2 * bucket + flag): [9 or 18, O].
    at::Tensor pair_table;
    // The same for the first span layer over [head, word, distance embedding]; the bias is in the table.
    at::Tensor span_head, span_word;  // [F1, H]
    at::Tensor span_table;            // [128, F1]

    // Every tensor is viewed before the transformer assets are even looked up.
    State(std::shared_ptr<ModelBundle> opened, const CorefNetworkConfig& network_config, const JsonValue& assets)
        : bundle(std::move(opened)), weights(*bundle, kWording.missing, kCorefViews), config(network_config) {
        transformer = std::make_unique<NativeTransformer>(bundle, assets.at("transformer", "assets"));
    }

    // Every tensor the network reads, with its whole shape: the scorers below index rows, narrow columns
    // and read score buffers in place, so each width must be the one the next step takes.
    void declare(nn::TensorDeclaration& tensors);
    // Once every tensor is checked: float32 weights, and the split first layers.
    void prepare();

    at::Tensor word_vectors(const CorefSubwords& subwords, const std::vector<std::uint64_t>& sentence_ids) const;
    // The first pair layer over the pairs of words s to s + m - 1, part by part into reused buffers.
    at::Tensor first_layer(const at::Tensor& x, const at::Tensor& xa, const at::Tensor& xb,
                           const at::Tensor& candidates, const at::Tensor& codes, PairBuffers& buffers,
                           std::int64_t s, std::int64_t m, std::int64_t k) const;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans(
        const at::Tensor& x, const std::vector<std::uint64_t>& heads,
        const std::vector<std::uint64_t>& sentence_ids) const;
    std::vector<float> zero_scores(const at::Tensor& x, const std::vector<std::uint64_t>& heads) const;
};

void CorefNetwork::State::declare(nn::TensorDeclaration& tensors) {
    const std::int64_t h = config.hidden_size;
    const std::int64_t layers = config.n_hidden_layers;
    const std::string first_pair = layers == 0 ? "a_scorer.out.weight" : hidden_prefix(0) + "weight";
    // The first pair layer reads [a, b, a * b, speaker, distance]; with speakers, its width is checked against
    // both embeddings once every tensor is in.
    const Dim pair_input = config.full_pairwise ? Dim::at_least(3 * h + 2) : Dim::of("pw.distance_emb.weight", 1, 3 * h);

    // Declared in the order presence is checked: what every bundle holds, then what its configuration asks.
    attention.declare(tensors, "we.attn.", 1, Dim(h, kDisagree));
    rough.declare(tensors, "rough_scorer.bilinear.", Dim(h, kDisagree), Dim(h, kDisagree));
    tensors.tensor("pw.distance_emb.weight", {Dim(9, kDisagree), Dim::at_least(1)}, distance_emb);
    out.declare(tensors, "a_scorer.out.", 1, layers == 0 ? pair_input : Dim::at_least(1));
    // The span scorer: three layers over [head, word, distance embedding], then two convolutions whose
    // kernels of 3 with padding 1 keep one position per word, the last giving a start and an end score.
    sp0.declare(tensors, "sp.ffnn.0.", Dim::at_least(1), Dim::at_least(2 * h + 1));
    sp3.declare(tensors, "sp.ffnn.3.", Dim::at_least(1), Dim::of("sp.ffnn.0.weight", 0));
    sp6.declare(tensors, "sp.ffnn.6.", Dim::at_least(1), Dim::of("sp.ffnn.3.weight", 0));
    tensors.tensor("sp.conv.0.weight", {Dim::at_least(1), Dim::of("sp.ffnn.6.weight", 0), 3}, conv0_weight);
    tensors.tensor("sp.conv.0.bias", {Dim::of("sp.conv.0.weight", 0)}, conv0_bias);
    tensors.tensor("sp.conv.1.weight", {2, Dim::of("sp.conv.0.weight", 0), 3}, conv1_weight);
    tensors.tensor("sp.conv.1.bias", {2}, conv1_bias);
    // One row per distance index 0 to 127, as wide as the first span layer's share of it.
    tensors.tensor("sp.emb.weight", {128, Dim::of("sp.ffnn.0.weight", 1, -2 * h)}, sp_emb);
    zeros0.declare(tensors, "zeros_predictor.0.", Dim::at_least(1), h);
    zeros2.declare(tensors, "zeros_predictor.2.", 1, Dim::of("zeros_predictor.0.weight", 0));

    // Each hidden layer reads the one before; the last one's width is the output layer's input.
    for (std::int64_t i = 0; i < layers; ++i) {
        tensors.require(hidden_prefix(i) + "weight");
        tensors.require(hidden_prefix(i) + "bias");
    }
    hidden.resize(static_cast<std::size_t>(layers));
    for (std::int64_t i = 0; i < layers; ++i) {
        const Dim input = i == 0 ? pair_input : Dim::of(hidden_prefix(i - 1) + "weight", 0);
        const Dim width = i + 1 == layers ? Dim::of("a_scorer.out.weight", 1) : Dim::at_least(1);
        hidden[static_cast<std::size_t>(i)].declare(tensors, hidden_prefix(i), width, input);
    }
    // The start scores read the first min(rough_k, n) columns.
    if (config.singletons) tensors.tensor("a_scorer.start_map.weight", {1, Dim::at_least(config.rough_k)}, start_map);
    if (config.full_pairwise) tensors.tensor("pw.speaker_emb.weight", {2, Dim::at_least(1)}, speaker_emb);

    tensors.then([this, &tensors, first_pair] {
        const std::int64_t speakers = config.full_pairwise ? speaker_emb.size(1) : 0;
        const nn::Linear& first = hidden.empty() ? out : hidden.front();
        if (first.weight().size(1) != 3 * config.hidden_size + speakers + distance_emb.size(1)) {
            tensors.refuse_shape(first_pair);
        }
        prepare();
    });
}

void CorefNetwork::State::prepare() {
    nn::InferenceGuard guard;
    for (nn::Linear* layer : {&attention, &rough, &out, &sp0, &sp3, &sp6, &zeros0, &zeros2}) to_float(*layer);
    for (nn::Linear& layer : hidden) to_float(layer);
    for (at::Tensor* tensor : {&distance_emb, &speaker_emb, &start_map, &conv0_weight, &conv0_bias, &conv1_weight,
                               &conv1_bias, &sp_emb}) {
        to_float(*tensor);
    }

    const std::int64_t h = config.hidden_size;
    const nn::Linear& first = hidden.empty() ? out : hidden.front();
    const at::Tensor& w = first.weight();
    const std::int64_t speaker_width = config.full_pairwise ? speaker_emb.size(1) : 0;
    const std::int64_t distance_width = distance_emb.size(1);
    pair_a = w.narrow(1, 0, h).contiguous();
    pair_b = w.narrow(1, h, h).contiguous();
    pair_ab_t = w.narrow(1, 2 * h, h).t().contiguous();
    pair_bias = first.bias();
    const at::Tensor distance_table = at::matmul(distance_emb, w.narrow(1, 3 * h + speaker_width, distance_width).t());
    if (config.full_pairwise) {
        const at::Tensor speaker_table = at::matmul(speaker_emb, w.narrow(1, 3 * h, speaker_width).t());
        pair_table = (distance_table.unsqueeze(1) + speaker_table.unsqueeze(0)).reshape({18, -1}).contiguous();
    } else {
        pair_table = distance_table.contiguous();
    }
    const at::Tensor& w0 = sp0.weight();
    span_head = w0.narrow(1, 0, h).contiguous();
    span_word = w0.narrow(1, h, h).contiguous();
    span_table = at::linear(sp_emb, w0.narrow(1, 2 * h, sp_emb.size(1)), sp0.bias()).contiguous();
}

// Subword rows from windows that end at sentence boundaries where they can, pooled per word by attention.
at::Tensor CorefNetwork::State::word_vectors(const CorefSubwords& subwords,
                                             const std::vector<std::uint64_t>& sentence_ids) const {
    const std::size_t count = subwords.ids.size();
    std::vector<std::uint64_t> sentence_of(count);
    for (std::size_t i = 0; i < count; ++i) sentence_of[i] = sentence_ids[static_cast<std::size_t>(subwords.word_of[i])];
    const auto capacity = static_cast<std::size_t>(config.bert_window_size - 2);
    std::vector<at::Tensor> parts;
    for (const auto& [start, end] : coref_windows(sentence_of, capacity)) {
        const std::vector<std::int64_t> ids =
            coref_window_ids(subwords.ids, start, end, transformer_ids.cls_id, transformer_ids.sep_id,
                             transformer_ids.eos_id);
        const std::vector<std::int64_t> mask(ids.size(), 1);
        parts.push_back(transformer->encode_ids(ids, mask).narrow(0, 1, static_cast<std::int64_t>(end - start)));
    }
    const at::Tensor features = parts.size() == 1 ? parts.front().contiguous() : at::cat(parts, 0);

    const auto n = static_cast<std::int64_t>(subwords.word_spans.size());
    const at::Tensor logits = attention(features).squeeze(1);
    // A word of one subword takes that row as it is (a softmax over one logit weighs it by exactly 1).
    if (static_cast<std::int64_t>(count) == n) return features;
    // Softmax of the logits within each word, then the weighted sum of its rows.
    const at::Tensor word_of = long_tensor(subwords.word_of);
    const at::Tensor maxima = at::full({n}, -std::numeric_limits<double>::infinity(), logits.options())
                                  .scatter_reduce(0, word_of, logits, "amax", true);
    const at::Tensor exps = (logits - maxima.index_select(0, word_of)).exp();
    const at::Tensor sums = at::zeros({n}, logits.options()).index_add(0, word_of, exps);
    const at::Tensor weights_of = exps / sums.index_select(0, word_of);
    return at::zeros({n, features.size(1)}, features.options())
        .index_add_(0, word_of, features * weights_of.unsqueeze(1).to(features.scalar_type()));
}

at::Tensor CorefNetwork::State::first_layer(const at::Tensor& x, const at::Tensor& xa, const at::Tensor& xb,
                                            const at::Tensor& candidates, const at::Tensor& codes,
                                            PairBuffers& buffers, std::int64_t s, std::int64_t m,
                                            std::int64_t k) const {
    const std::int64_t rows = m * k;
    const std::int64_t h = x.size(1);
    const std::int64_t width = pair_table.size(1);
    const std::int64_t kinds = pair_table.size(0);
    const at::Tensor chosen = candidates.narrow(0, s * k, rows);
    // a * b for every pair, then its product added to the projected candidate rows.
    at::Tensor products = buffers.products.narrow(0, 0, rows);
    at::index_select_out(products, x, 0, chosen);
    products.view({m, k, h}).mul_(x.narrow(0, s, m).unsqueeze(1));
    at::Tensor pre = buffers.pre.narrow(0, 0, rows);
    at::index_select_out(pre, xb, 0, chosen);
    // The word's own projection and its pair features come from one table per word of the batch.
    const at::Tensor own = (xa.narrow(0, s, m).unsqueeze(1) + pair_table.unsqueeze(0)).view({m * kinds, width});
    at::Tensor shares = buffers.shares.narrow(0, 0, rows);
    at::index_select_out(shares, own, 0, codes.narrow(0, s * k, rows) + (at::arange(m, codes.options()) * kinds)
                                                                           .repeat_interleave(k));
    pre.add_(shares);
    pre.addmm_(products, pair_ab_t);
    return pre.view({m, k, width});
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> CorefNetwork::State::spans(
    const at::Tensor& x, const std::vector<std::uint64_t>& heads, const std::vector<std::uint64_t>& sentence_ids) const {
    // The words of each sentence that holds a head, ascending.
    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> sentence_words;
    for (const std::uint64_t head : heads) sentence_words.emplace(sentence_ids[head], std::vector<std::uint64_t>());
    for (std::uint64_t w = 0; w < sentence_ids.size(); ++w) {
        const auto found = sentence_words.find(sentence_ids[w]);
        if (found != sentence_words.end()) found->second.push_back(w);
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> result(heads.size());

    // Heads in batches of similar sentence length, padded to the longest; padded positions are zeroed before
    // each convolution so that every sentence sees the zero padding of its own edges.
    std::vector<std::size_t> order(heads.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto length_of = [&](std::size_t i) { return sentence_words.at(sentence_ids[heads[i]]).size(); };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return length_of(a) < length_of(b); });
    std::vector<std::int64_t> head_rows(heads.begin(), heads.end());
    const at::Tensor head_proj = at::linear(x.index_select(0, long_tensor(head_rows)), span_head);
    const at::Tensor word_proj = at::linear(x, span_word);
    const std::int64_t width = span_head.size(0);

    std::size_t first = 0;
    while (first < order.size()) {
        // Ascending lengths: the last head taken is the widest of the batch.
        std::size_t last = first + 1;
        auto widest = static_cast<std::int64_t>(length_of(order[first]));
        while (last < order.size()) {
            const auto next = static_cast<std::int64_t>(length_of(order[last]));
            if (next * static_cast<std::int64_t>(last + 1 - first) > kSpanRows) break;
            widest = next;
            ++last;
        }
        const auto c = static_cast<std::int64_t>(last - first);
        std::vector<std::int64_t> selected(static_cast<std::size_t>(c));
        std::vector<std::int64_t> word_rows(static_cast<std::size_t>(c * widest), 0);
        std::vector<std::int64_t> distance_rows(static_cast<std::size_t>(c * widest), 0);
        std::vector<std::uint8_t> padding(static_cast<std::size_t>(c * widest), 1);
        bool padded = false;
        for (std::int64_t r = 0; r < c; ++r) {
            const std::size_t i = order[first + static_cast<std::size_t>(r)];
            selected[static_cast<std::size_t>(r)] = static_cast<std::int64_t>(i);
            const std::vector<std::uint64_t>& words = sentence_words.at(sentence_ids[heads[i]]);
            if (static_cast<std::int64_t>(words.size()) < widest) padded = true;
            for (std::size_t j = 0; j < words.size(); ++j) {
                const auto cell = static_cast<std::size_t>(r * widest) + j;
                word_rows[cell] = static_cast<std::int64_t>(words[j]);
                distance_rows[cell] = coref_span_distance_index(heads[i], words[j]);
                padding[cell] = 0;
            }
        }
        at::Tensor f = word_proj.index_select(0, long_tensor(word_rows)).view({c, widest, width});
        f += span_table.index_select(0, long_tensor(distance_rows)).view({c, widest, width});
        f += head_proj.index_select(0, long_tensor(selected)).unsqueeze(1);
        f = sp6(at::relu(sp3(at::relu(f))));
        at::Tensor pad;
        if (padded) {
            pad = at::from_blob(padding.data(), {c, widest}, at::TensorOptions().dtype(at::kByte)).to(at::kBool);
            f = f.masked_fill(pad.unsqueeze(2), 0.0);
        }
        f = at::conv1d(f.transpose(1, 2), conv0_weight, conv0_bias, 1, 1);
        if (padded) f = f.masked_fill(pad.unsqueeze(1), 0.0);
        f = at::conv1d(f, conv1_weight, conv1_bias, 1, 1);
        const at::Tensor scores = f.transpose(1, 2).contiguous();
        const float* data = scores.data_ptr<float>();
        for (std::int64_t r = 0; r < c; ++r) {
            const std::size_t i = order[first + static_cast<std::size_t>(r)];
            result[i] = coref_span(data + r * widest * 2, sentence_words.at(sentence_ids[heads[i]]), heads[i]);
        }
        first = last;
    }
    return result;
}

std::vector<float> CorefNetwork::State::zero_scores(const at::Tensor& x, const std::vector<std::uint64_t>& heads) const {
    std::vector<std::int64_t> rows(heads.begin(), heads.end());
    const at::Tensor z = zeros2(at::relu(zeros0(x.index_select(0, long_tensor(rows))))).squeeze(1).contiguous();
    const float* data = z.data_ptr<float>();
    return std::vector<float>(data, data + z.numel());
}

CorefNetwork::CorefNetwork() = default;

CorefNetwork::CorefNetwork(std::shared_ptr<ModelBundle> bundle, const CorefNetworkConfig& config,
                           const JsonValue& assets)
    : state_(std::make_unique<State>(std::move(bundle), config, assets)) {
    State& s = *state_;
    if (s.transformer->hidden_size() != config.hidden_size) {
        throw CorefModelError("coref transformer hidden size disagrees with config");
    }
    s.transformer_ids = coref_transformer_ids(assets, config.bert_window_size);
    nn::TensorDeclaration tensors(s.weights.weights(), kWording);
    s.declare(tensors);
    tensors.load();
}

CorefNetwork::CorefNetwork(CorefNetwork&&) noexcept = default;
CorefNetwork& CorefNetwork::operator=(CorefNetwork&&) noexcept = default;
CorefNetwork::~CorefNetwork() = default;

CorefPrediction CorefNetwork::predict(const std::vector<std::string>& words,
                                      const std::vector<std::uint64_t>& sentence_ids,
                                      const std::vector<std::string>& speakers) const {
    nn::InferenceGuard guard;
    CorefPrediction prediction;
    if (words.empty()) return prediction;
    const State& st = *state_;
    const CorefNetworkConfig& config = st.config;

    const CorefSubwords subwords = coref_subwords(words, st.transformer_ids.token_map, [&](const std::string& word) {
        return st.transformer->tokenize(std::vector<std::string>{word}, false).input_ids;
    });
    const at::Tensor x = st.word_vectors(subwords, sentence_ids);
    const std::int64_t n = x.size(0);
    const std::int64_t k = std::min<std::int64_t>(config.rough_k, n);

    // Rough scores of every earlier word; a word never takes itself or a later word.
    const at::Tensor causal =
        at::full({n, n}, -std::numeric_limits<float>::infinity(), at::TensorOptions().dtype(at::kFloat)).triu();
    const at::Tensor rough_scores = at::matmul(st.rough(x), x.t()) + causal;
    const auto top = at::topk(rough_scores, k, 1, true, false);
    const at::Tensor top_scores = std::get<0>(top);
    const at::Tensor candidates = std::get<1>(top).contiguous().view({n * k});
    const std::int64_t* candidate_data = candidates.data_ptr<std::int64_t>();
    const std::vector<std::int64_t> candidate_list(candidate_data, candidate_data + n * k);

    std::vector<std::int64_t> buckets(static_cast<std::size_t>(n * k));
    std::vector<std::int64_t> same_speaker;
    std::vector<std::int64_t> speaker_of;
    if (config.full_pairwise) {
        std::unordered_map<std::string_view, std::int64_t> ids;
        speaker_of.reserve(speakers.size());
        for (const std::string& speaker : speakers) {
            speaker_of.push_back(ids.emplace(speaker, static_cast<std::int64_t>(ids.size())).first->second);
        }
        same_speaker.resize(buckets.size());
    }
    for (std::int64_t i = 0; i < n; ++i) {
        for (std::int64_t c = 0; c < k; ++c) {
            const auto cell = static_cast<std::size_t>(i * k + c);
            const std::int64_t j = candidate_list[cell];
            buckets[cell] = coref_distance_bucket(i - j);
            if (config.full_pairwise) {
                same_speaker[cell] = speaker_of[static_cast<std::size_t>(i)] == speaker_of[static_cast<std::size_t>(j)];
            }
        }
    }
    const std::int64_t batch = std::max<std::int64_t>(1, std::min(config.a_scoring_batch_size, kPairRows / k));
    // Each word's own projection and its candidates' rows of the pair table.
    const at::Tensor xa = at::linear(x, st.pair_a, st.pair_bias);
    const at::Tensor xb = at::linear(x, st.pair_b);
    if (config.full_pairwise) {
        for (std::size_t cell = 0; cell < buckets.size(); ++cell) buckets[cell] = 2 * buckets[cell] + same_speaker[cell];
    }
    const at::Tensor codes = long_tensor(buckets);
    PairBuffers buffers;
    const std::int64_t rows = std::min(batch, n) * k;
    buffers.products = at::empty({rows, x.size(1)}, x.options());
    buffers.pre = at::empty({rows, xb.size(1)}, xb.options());
    buffers.shares = at::empty({rows, xb.size(1)}, xb.options());

    // Final candidate scores (rough scores added) and start scores, batch by batch.
    std::vector<double> final_scores(static_cast<std::size_t>(n * k));
    std::vector<double> start_scores(config.singletons ? static_cast<std::size_t>(n) : 0);
    double no_antecedent = 1e-7;
    for (std::int64_t s = 0; s < n; s += batch) {
        const std::int64_t m = std::min(batch, n - s);
        at::Tensor h = st.first_layer(x, xa, xb, candidates, codes, buffers, s, m, k);
        if (!st.hidden.empty()) {
            h = at::leaky_relu_(h, 0.01);
            for (std::size_t layer = 1; layer < st.hidden.size(); ++layer) h = at::leaky_relu(st.hidden[layer](h), 0.01);
            h = st.out(h);
        }
        at::Tensor scores = h.squeeze(2);
        if (s == 0) no_antecedent = at::scalar_tensor(1e-7, scores.options()).to(at::kDouble).item<double>();
        if (config.singletons) {
            const at::Tensor start = at::matmul(scores, st.start_map.narrow(1, 0, k).t()).to(at::kDouble).contiguous();
            std::copy(start.data_ptr<double>(), start.data_ptr<double>() + m, start_scores.begin() + s);
        }
        const at::Tensor total = (scores + top_scores.narrow(0, s, m)).to(at::kDouble).contiguous();
        std::copy(total.data_ptr<double>(), total.data_ptr<double>() + m * k, final_scores.begin() + s * k);
    }

    const CorefAntecedents antecedents = coref_antecedents(final_scores, static_cast<std::size_t>(k), no_antecedent,
                                                           config.singletons ? &start_scores : nullptr);
    prediction.word_clusters = coref_clusters(candidate_list, static_cast<std::size_t>(k), antecedents);

    std::vector<std::uint64_t> heads;
    for (const auto& cluster : prediction.word_clusters) heads.insert(heads.end(), cluster.begin(), cluster.end());
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> spans = st.spans(x, heads, sentence_ids);
    std::vector<float> zeros;
    if (config.use_zeros && !heads.empty()) zeros = st.zero_scores(x, heads);

    std::size_t next = 0;
    prediction.span_clusters.resize(prediction.word_clusters.size());
    prediction.zero_words.resize(prediction.word_clusters.size());
    for (std::size_t c = 0; c < prediction.word_clusters.size(); ++c) {
        for (const std::uint64_t word : prediction.word_clusters[c]) {
            prediction.span_clusters[c].push_back(spans[next]);
            if (!zeros.empty() && zeros[next] > 0.0f) prediction.zero_words[c].push_back(word);
            ++next;
        }
    }
    return prediction;
}

}  // namespace quorvel::detail
