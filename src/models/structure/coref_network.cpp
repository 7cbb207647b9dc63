#include "models/structure/coref_network.hpp"

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "bundle/tensor_view.hpp"
#include "encoders/native_transformer.hpp"
#include "models/structure/coref_clusters.hpp"
#include "nn/linear.hpp"

namespace quorvel::detail {

namespace {

constexpr ViewPolicy kCorefViews{"ATen view does not support coref bundle dtype: ",
                                 kViewFloat32 | kViewFloat64 | kViewFloat16 | kViewBFloat16 | kViewInt64};

// Checked in this order at load; every one must be present whatever the configuration.
constexpr const char* kRequired[] = {
    "we.attn.weight",         "we.attn.bias",           "rough_scorer.bilinear.weight", "rough_scorer.bilinear.bias",
    "pw.distance_emb.weight", "a_scorer.out.weight",    "a_scorer.out.bias",            "sp.ffnn.0.weight",
    "sp.ffnn.0.bias",         "sp.ffnn.3.weight",       "sp.ffnn.3.bias",               "sp.ffnn.6.weight",
    "sp.ffnn.6.bias",         "sp.conv.0.weight",       "sp.conv.0.bias",               "sp.conv.1.weight",
    "sp.conv.1.bias",         "sp.emb.weight",          "zeros_predictor.0.weight",     "zeros_predictor.0.bias",
    "zeros_predictor.2.weight", "zeros_predictor.2.bias",
};

// Rows of the pair and span tensors a batch may hold at once; batches this size keep the products
// efficient while their intermediates stay small.
constexpr std::int64_t kPairRows = 4096;
constexpr std::int64_t kSpanRows = 8192;

using Weights = WeightTable<CorefModelError>;

// Per-call scratch of the split pair layer, sized for the largest batch and reused by every batch.
struct PairBuffers {
    at::Tensor products;  // [rows, H]
    at::Tensor pre;       // [rows, O]
    at::Tensor shares;    // [rows, O]
};

std::string hidden_prefix(std::int64_t layer) { return "a_scorer.hidden." + std::to_string(3 * layer) + "."; }

bool is_matrix(const at::Tensor& t, std::int64_t rows, std::int64_t cols) {
    return t.dim() == 2 && (rows < 0 || t.size(0) == rows) && (cols < 0 || t.size(1) == cols);
}

bool is_vector(const at::Tensor& t, std::int64_t size) { return t.dim() == 1 && t.size(0) == size; }

at::Tensor long_tensor(const std::vector<std::int64_t>& values) {
    return at::tensor(at::ArrayRef<std::int64_t>(values), at::TensorOptions().dtype(at::kLong));
}

}  // namespace

struct CorefNetwork::State {
    std::shared_ptr<ModelBundle> bundle;
    Weights weights;
    std::unique_ptr<NativeTransformer> transformer;
    CorefConfig config;

    nn::Linear attention;  // "we.attn."
    nn::Linear rough;      // "rough_scorer.bilinear."
    at::Tensor distance_emb;
    at::Tensor speaker_emb;
    std::vector<nn::Linear> hidden;
    nn::Linear out;
    at::Tensor start_map;
    nn::Linear sp0, sp3, sp6;
    at::Tensor conv0_weight, conv0_bias, conv1_weight, conv1_bias;
    at::Tensor sp_emb;
    nn::Linear zeros0, zeros2;

    // The first pair layer applied part by part: [a, b, a * b, pair features] times W is a W_a + b W_b +
    // (a * b) W_ab + pair W_p, so the first two and the embedded pair features are projected once per word
    // or table row instead of once per candidate. Set when the widths agree with the configuration.
    bool split_pairs = false;
    at::Tensor pair_a, pair_b, pair_bias;  // [O, H] and [O, H], bias [O]
    at::Tensor pair_ab_t;                  // [H, O], the a * b part transposed for the product
    // The pair features' share of the first layer for each distance bucket (with speakers, for each bucket
    // and same-speaker flag: row 2 * bucket + flag): [9 or 18, O].
    at::Tensor pair_table;
    // The same for the first span layer over [head, word, distance embedding]; the bias is in the table.
    bool split_spans = false;
    at::Tensor span_head, span_word;  // [F1, H]
    at::Tensor span_table;            // [128, F1]

    // Every tensor is viewed before the transformer assets are even looked up.
    State(std::shared_ptr<ModelBundle> opened, const JsonValue& assets)
        : bundle(std::move(opened)), weights(*bundle, "missing coref tensor: ", kCorefViews) {
        transformer = std::make_unique<NativeTransformer>(bundle, assets.at("transformer", "assets"));
    }

    const at::Tensor& weight(std::string_view name) const { return weights.weight(name); }

    void build(const CorefConfig& settings);

    at::Tensor word_vectors(const CorefSubwords& subwords, const std::vector<std::uint64_t>& sentence_ids) const;
    // The first pair layer over the pairs of words s to s + m - 1: literally over the concatenated features,
    // or part by part into reused buffers.
    at::Tensor plain_first_layer(const at::Tensor& x, const at::Tensor& pair_features, const at::Tensor& candidates,
                                 std::int64_t s, std::int64_t m, std::int64_t k) const;
    at::Tensor split_first_layer(const at::Tensor& x, const at::Tensor& xa, const at::Tensor& xb,
                                 const at::Tensor& candidates, const at::Tensor& codes, PairBuffers& buffers,
                                 std::int64_t s, std::int64_t m, std::int64_t k) const;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans(
        const at::Tensor& x, const std::vector<std::uint64_t>& heads,
        const std::vector<std::uint64_t>& sentence_ids) const;
    std::vector<float> zero_scores(const at::Tensor& x, const std::vector<std::uint64_t>& heads) const;
};

void CorefNetwork::State::build(const CorefConfig& settings) {
    config = settings;
    for (const char* name : kRequired) weight(name);
    for (std::int64_t i = 0; i < config.n_hidden_layers; ++i) {
        weight(hidden_prefix(i) + "weight");
        weight(hidden_prefix(i) + "bias");
    }
    if (config.singletons) weight("a_scorer.start_map.weight");
    if (config.full_pairwise) weight("pw.speaker_emb.weight");

    const std::int64_t h = config.hidden_size;
    const at::Tensor& rough_weight = weight("rough_scorer.bilinear.weight");
    if (weight("we.attn.weight").size(1) != h || rough_weight.dim() != 2 || rough_weight.size(0) != h ||
        rough_weight.size(1) != h || weight("pw.distance_emb.weight").size(0) != 9) {
        throw CorefModelError("coref tensor dimensions disagree");
    }

    attention = nn::Linear::from(weights, "we.attn.");
    rough = nn::Linear::from(weights, "rough_scorer.bilinear.");
    distance_emb = weight("pw.distance_emb.weight");
    if (config.full_pairwise) speaker_emb = weight("pw.speaker_emb.weight");
    for (std::int64_t i = 0; i < config.n_hidden_layers; ++i) hidden.push_back(nn::Linear::from(weights, hidden_prefix(i)));
    out = nn::Linear::from(weights, "a_scorer.out.");
    if (config.singletons) start_map = weight("a_scorer.start_map.weight");
    sp0 = nn::Linear::from(weights, "sp.ffnn.0.");
    sp3 = nn::Linear::from(weights, "sp.ffnn.3.");
    sp6 = nn::Linear::from(weights, "sp.ffnn.6.");
    conv0_weight = weight("sp.conv.0.weight");
    conv0_bias = weight("sp.conv.0.bias");
    conv1_weight = weight("sp.conv.1.weight");
    conv1_bias = weight("sp.conv.1.bias");
    sp_emb = weight("sp.emb.weight");
    zeros0 = nn::Linear::from(weights, "zeros_predictor.0.");
    zeros2 = nn::Linear::from(weights, "zeros_predictor.2.");

    // Split layers only where every width agrees; otherwise prediction takes the plain path, which reports
    // a mismatch with LibTorch's own shape error.
    c10::InferenceMode guard;
    const nn::Linear& first = hidden.empty() ? out : hidden.front();
    const std::int64_t distance_width = distance_emb.dim() == 2 ? distance_emb.size(1) : -1;
    const std::int64_t speaker_width = !config.full_pairwise ? 0 : speaker_emb.dim() == 2 ? speaker_emb.size(1) : -1;
    if (distance_width > 0 && speaker_width >= 0 && is_matrix(distance_emb, 9, -1) &&
        (!config.full_pairwise || is_matrix(speaker_emb, 2, -1)) &&
        is_matrix(first.weight(), -1, 3 * h + speaker_width + distance_width) &&
        is_vector(first.bias(), first.weight().size(0)) && first.weight().scalar_type() == at::kFloat) {
        const at::Tensor& w = first.weight();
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
        split_pairs = true;
    }
    const at::Tensor& w0 = sp0.weight();
    if (is_matrix(sp_emb, 128, -1) && is_matrix(w0, -1, 2 * h + sp_emb.size(1)) && is_vector(sp0.bias(), w0.size(0)) &&
        w0.scalar_type() == at::kFloat) {
        span_head = w0.narrow(1, 0, h).contiguous();
        span_word = w0.narrow(1, h, h).contiguous();
        span_table = at::linear(sp_emb, w0.narrow(1, 2 * h, sp_emb.size(1)), sp0.bias()).contiguous();
        split_spans = true;
    }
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
            coref_window_ids(subwords.ids, start, end, config.cls_id, config.sep_id, config.eos_id);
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

at::Tensor CorefNetwork::State::plain_first_layer(const at::Tensor& x, const at::Tensor& pair_features,
                                                  const at::Tensor& candidates, std::int64_t s, std::int64_t m,
                                                  std::int64_t k) const {
    const std::int64_t h = x.size(1);
    const at::Tensor b = x.index_select(0, candidates.narrow(0, s * k, m * k)).view({m, k, h});
    const at::Tensor a = x.narrow(0, s, m).unsqueeze(1).expand({m, k, h});
    const at::Tensor features = at::cat({a, b, a * b, pair_features.narrow(0, s, m)}, 2);
    return (hidden.empty() ? out : hidden.front())(features);
}

at::Tensor CorefNetwork::State::split_first_layer(const at::Tensor& x, const at::Tensor& xa, const at::Tensor& xb,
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
    const std::int64_t h = x.size(1);

    if (!split_spans) {
        for (std::size_t i = 0; i < heads.size(); ++i) {
            const std::vector<std::uint64_t>& words = sentence_words.at(sentence_ids[heads[i]]);
            std::vector<std::int64_t> rows(words.begin(), words.end());
            std::vector<std::int64_t> distances;
            for (const std::uint64_t w : words) distances.push_back(coref_span_distance_index(heads[i], w));
            const auto m = static_cast<std::int64_t>(words.size());
            const at::Tensor sentence = x.index_select(0, long_tensor(rows));
            const at::Tensor head = x.narrow(0, static_cast<std::int64_t>(heads[i]), 1).expand({m, h});
            at::Tensor f = at::cat({head, sentence, at::embedding(sp_emb, long_tensor(distances))}, 1).unsqueeze(0);
            f = sp6(at::relu(sp3(at::relu(sp0(f))))).transpose(1, 2);
            f = at::conv1d(at::conv1d(f, conv0_weight, conv0_bias, 1, 1), conv1_weight, conv1_bias, 1, 1);
            const at::Tensor scores = f.transpose(1, 2).squeeze(0).contiguous();
            result[i] = coref_span(scores.data_ptr<float>(), words, heads[i]);
        }
        return result;
    }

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

CorefNetwork::CorefNetwork(std::shared_ptr<ModelBundle> bundle, const JsonValue& assets, std::int64_t hidden_size)
    : state_(std::make_unique<State>(std::move(bundle), assets)) {
    if (state_->transformer->hidden_size() != hidden_size) {
        throw CorefModelError("coref transformer hidden size disagrees with config");
    }
}

CorefNetwork::CorefNetwork(CorefNetwork&&) noexcept = default;
CorefNetwork& CorefNetwork::operator=(CorefNetwork&&) noexcept = default;
CorefNetwork::~CorefNetwork() = default;

void CorefNetwork::validate(const CorefConfig& config) { state_->build(config); }

CorefPrediction CorefNetwork::predict(const CorefTokenMap& token_map, const std::vector<std::string>& words,
                                      const std::vector<std::uint64_t>& sentence_ids,
                                      const std::vector<std::string>& speakers) const {
    c10::InferenceMode guard;
    CorefPrediction prediction;
    if (words.empty()) return prediction;
    const State& st = *state_;
    const CorefConfig& config = st.config;

    const CorefSubwords subwords = coref_subwords(words, token_map, [&](const std::string& word) {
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
    at::Tensor pair_features;  // the plain path's [n, k, S + D]
    at::Tensor xa, xb, codes;  // the split path's word projections and pair table rows
    PairBuffers buffers;
    if (st.split_pairs) {
        xa = at::linear(x, st.pair_a, st.pair_bias);
        xb = at::linear(x, st.pair_b);
        if (config.full_pairwise) {
            for (std::size_t cell = 0; cell < buckets.size(); ++cell) buckets[cell] = 2 * buckets[cell] + same_speaker[cell];
        }
        codes = long_tensor(buckets);
        const std::int64_t rows = std::min(batch, n) * k;
        buffers.products = at::empty({rows, x.size(1)}, x.options());
        buffers.pre = at::empty({rows, xb.size(1)}, xb.options());
        buffers.shares = at::empty({rows, xb.size(1)}, xb.options());
    } else {
        pair_features = at::embedding(st.distance_emb, long_tensor(buckets).view({n, k}));
        if (config.full_pairwise) {
            pair_features =
                at::cat({at::embedding(st.speaker_emb, long_tensor(same_speaker).view({n, k})), pair_features}, 2);
        }
    }

    // Final candidate scores (rough scores added) and start scores, batch by batch.
    std::vector<double> final_scores(static_cast<std::size_t>(n * k));
    std::vector<double> start_scores(config.singletons ? static_cast<std::size_t>(n) : 0);
    double no_antecedent = 1e-7;
    for (std::int64_t s = 0; s < n; s += batch) {
        const std::int64_t m = std::min(batch, n - s);
        at::Tensor h = st.split_pairs ? st.split_first_layer(x, xa, xb, candidates, codes, buffers, s, m, k)
                                      : st.plain_first_layer(x, pair_features, candidates, s, m, k);
        if (!st.hidden.empty()) {
            h = st.split_pairs ? at::leaky_relu_(h, 0.01) : at::leaky_relu(h, 0.01);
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
