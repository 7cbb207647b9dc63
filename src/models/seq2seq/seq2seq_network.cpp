#include "models/seq2seq/seq2seq_network.hpp"

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>

#include <algorithm>
#include <limits>
#include <string>

#include "bundle/tensor_view.hpp"
#include "decode/beam_search.hpp"
#include "models/seq2seq/seq2seq_source.hpp"
#include "nn/linear.hpp"
#include "nn/lstm.hpp"
#include "quorvel/models.hpp"

namespace quorvel::detail {
namespace {

constexpr double kMasked = -1e12;     // attention scores of padding, copy mass of absent ids
constexpr double kCopyFloor = 1e-12;  // stands in for zero copy mass before the logarithm
constexpr const char* kShapeError = "seq2seq tensor has an unexpected shape: ";

[[noreturn]] void refuse(const std::string& message) { throw Seq2SeqModelError(message); }

// What the encoder gives for one batch of words.
struct Encoded {
    at::Tensor memory;    // [R, T, H]
    at::Tensor hidden;    // decoder state [R, H]
    at::Tensor cell;      // [R, H]
    at::Tensor sources;   // raw ids [R, L], extended ids kept, zero-padded
    at::Tensor mask;      // [R, T], true at padding; undefined when no row is padded
    at::Tensor beyond;    // [R, V], true at ids past the row's own limit; undefined when none is
    std::int64_t width = 0;  // V: output columns
    std::vector<std::optional<std::int64_t>> edits;
};

}  // namespace

struct Seq2SeqNetwork::State {
    State(const ModelBundle& bundle, const Seq2SeqNetworkConfig& network_config)
        : config(network_config), weights(bundle, "missing seq2seq tensor: ") {}

    Seq2SeqNetworkConfig config;
    WeightTable<Seq2SeqModelError> weights;
    at::Tensor embedding;
    at::Tensor pos_embedding;
    nn::Lstm encoder;
    nn::Lstm cell;
    nn::Linear linear_in;
    nn::Linear linear_out;
    nn::Linear dec2vocab;
    nn::Linear copy_gate;
    nn::Linear edit_hidden;
    nn::Linear edit_out;

    Encoded encode(const std::vector<const std::vector<std::int64_t>*>& sources,
                   const std::vector<std::int64_t>& tags) const;
    // One decoder step over K rows: the log-probabilities [K, V]; h and c become the new state.
    at::Tensor step(const at::Tensor& tokens, at::Tensor& h, at::Tensor& c, const at::Tensor& memory,
                    const at::Tensor& sources, std::int64_t width, bool forbid_unk, const at::Tensor& mask,
                    const at::Tensor& beyond) const;
};

Seq2SeqNetwork::Seq2SeqNetwork() = default;
Seq2SeqNetwork::Seq2SeqNetwork(Seq2SeqNetwork&&) noexcept = default;
Seq2SeqNetwork& Seq2SeqNetwork::operator=(Seq2SeqNetwork&&) noexcept = default;
Seq2SeqNetwork::~Seq2SeqNetwork() = default;

Seq2SeqNetwork::Seq2SeqNetwork(const ModelBundle& bundle, const Seq2SeqNetworkConfig& config)
    : state_(std::make_unique<State>(bundle, config)) {
    State& s = *state_;
    const auto& w = s.weights;

    // Presence first, in one order, so that the first missing tensor is the one named.
    std::vector<std::string> required{"embedding.weight"};
    for (const std::string& name : lstm_weight_names("encoder.", config.num_layers, true)) required.push_back(name);
    for (const char* name : {"decoder.lstm_cell.weight_ih", "decoder.lstm_cell.weight_hh", "decoder.lstm_cell.bias_ih",
                             "decoder.lstm_cell.bias_hh", "decoder.attention_layer.linear_in.weight",
                             "decoder.attention_layer.linear_out.weight", "dec2vocab.weight", "dec2vocab.bias"}) {
        required.emplace_back(name);
    }
    if (config.copy) required.insert(required.end(), {"copy_gate.weight", "copy_gate.bias"});
    if (config.pos) required.emplace_back("pos_embedding.weight");
    if (config.edit) {
        required.insert(required.end(), {"edit_clf.0.weight", "edit_clf.0.bias", "edit_clf.2.weight", "edit_clf.2.bias"});
    }
    for (const std::string& name : required) w.weight(name);

    // The LSTM kernels trust their weights' sizes, so those are checked against the embedding width and
    // the configured sizes now; every other operator checks its own operands.
    s.embedding = w.weight("embedding.weight");
    if (s.embedding.dim() != 2 || s.embedding.size(1) < 1) refuse(std::string(kShapeError) + "'embedding.weight'");
    nn::LstmConfig encoder_config;
    encoder_config.input_size = s.embedding.size(1);
    encoder_config.hidden_size = config.hidden_dim / 2;
    encoder_config.layers = config.num_layers;
    s.encoder = nn::Lstm::from<Seq2SeqModelError>(w, "encoder.", encoder_config, kShapeError);

    nn::LstmConfig cell_config;
    cell_config.input_size = s.embedding.size(1);
    cell_config.hidden_size = config.hidden_dim;
    cell_config.bidirectional = false;
    const std::vector<std::string> cell_names{"decoder.lstm_cell.weight_ih", "decoder.lstm_cell.weight_hh",
                                              "decoder.lstm_cell.bias_ih", "decoder.lstm_cell.bias_hh"};
    std::vector<at::Tensor> cell_params;
    for (const std::string& name : cell_names) cell_params.push_back(w.weight(name));
    s.cell = nn::Lstm(std::move(cell_params), cell_names, cell_config, kShapeError, refuse);

    s.linear_in = nn::Linear::from(w, "decoder.attention_layer.linear_in.", false);
    s.linear_out = nn::Linear::from(w, "decoder.attention_layer.linear_out.", false);
    s.dec2vocab = nn::Linear::from(w, "dec2vocab.");
    if (config.copy) s.copy_gate = nn::Linear::from(w, "copy_gate.");
    if (config.pos) s.pos_embedding = w.weight("pos_embedding.weight");
    if (config.edit) {
        s.edit_hidden = nn::Linear::from(w, "edit_clf.0.");
        s.edit_out = nn::Linear::from(w, "edit_clf.2.");
    }
}

Encoded Seq2SeqNetwork::State::encode(const std::vector<const std::vector<std::int64_t>*>& sources,
                                      const std::vector<std::int64_t>& tags) const {
    const auto rows = static_cast<std::int64_t>(sources.size());
    std::int64_t longest = 0;
    for (const auto* ids : sources) longest = std::max<std::int64_t>(longest, static_cast<std::int64_t>(ids->size()));

    Encoded out;
    out.sources = at::zeros({rows, longest}, at::kLong);
    std::int64_t* raw = out.sources.data_ptr<std::int64_t>();
    std::vector<std::int64_t> lengths(static_cast<std::size_t>(rows));
    std::vector<std::int64_t> limits(static_cast<std::size_t>(rows), config.vocab_size);
    for (std::int64_t r = 0; r < rows; ++r) {
        const std::vector<std::int64_t>& ids = *sources[static_cast<std::size_t>(r)];
        std::copy(ids.begin(), ids.end(), raw + r * longest);
        lengths[static_cast<std::size_t>(r)] = static_cast<std::int64_t>(ids.size()) + (config.pos ? 1 : 0);
        if (config.copy) {
            const std::int64_t top = *std::max_element(ids.begin(), ids.end());
            limits[static_cast<std::size_t>(r)] = std::max(top + 1, config.vocab_size);
        }
    }
    out.width = *std::max_element(limits.begin(), limits.end());

    // Extended ids stand for unknown characters when they are embedded.
    const at::Tensor inputs = out.sources.masked_fill(out.sources.ge(config.vocab_size), kSeq2SeqUnknown);
    at::Tensor x = at::embedding(embedding, inputs);
    if (config.pos) {
        const at::Tensor tag_ids = at::tensor(tags, at::kLong);
        x = at::cat({at::embedding(pos_embedding, tag_ids).unsqueeze(1), x}, 1);
    }
    const nn::LstmOutput run = encoder.run(x, lengths);
    out.memory = run.output;
    // The decoder starts from the top layer's final states, reverse direction first.
    out.hidden = at::cat({run.hidden[-1], run.hidden[-2]}, 1);
    out.cell = at::cat({run.cell[-1], run.cell[-2]}, 1);

    const std::int64_t steps = x.size(1);
    if (std::any_of(lengths.begin(), lengths.end(), [&](std::int64_t n) { return n != steps; })) {
        out.mask = at::arange(steps, at::kLong).unsqueeze(0).ge(at::tensor(lengths, at::kLong).unsqueeze(1));
    }
    if (std::any_of(limits.begin(), limits.end(), [&](std::int64_t n) { return n != out.width; })) {
        out.beyond = at::arange(out.width, at::kLong).unsqueeze(0).ge(at::tensor(limits, at::kLong).unsqueeze(1));
    }

    out.edits.assign(static_cast<std::size_t>(rows), std::nullopt);
    if (config.edit) {
        const at::Tensor classes = at::argmax(edit_out(at::relu(edit_hidden(out.hidden))), 1).contiguous();
        const std::int64_t* data = classes.data_ptr<std::int64_t>();
        for (std::int64_t r = 0; r < rows; ++r) out.edits[static_cast<std::size_t>(r)] = data[r];
    }
    return out;
}

at::Tensor Seq2SeqNetwork::State::step(const at::Tensor& tokens, at::Tensor& h, at::Tensor& c,
                                       const at::Tensor& memory, const at::Tensor& sources, std::int64_t width,
                                       bool forbid_unk, const at::Tensor& mask, const at::Tensor& beyond) const {
    // An emitted extended id goes back in as the unknown unit.
    const at::Tensor inputs = tokens.masked_fill(tokens.ge(config.vocab_size), kSeq2SeqUnknown);
    const at::Tensor e = at::embedding(embedding, inputs);
    const nn::LstmOutput next = cell.run(e.unsqueeze(1), {}, h.unsqueeze(0), c.unsqueeze(0));
    h = next.hidden.squeeze(0);
    c = next.cell.squeeze(0);

    at::Tensor scores = at::bmm(memory, linear_in(h).unsqueeze(2)).squeeze(2);
    if (mask.defined()) scores = scores.masked_fill(mask, kMasked);
    const at::Tensor attention = at::softmax(scores, 1);
    const at::Tensor context = at::bmm(attention.unsqueeze(1), memory).squeeze(1);
    const at::Tensor h_tilde = at::tanh(linear_out(at::cat({context, h}, 1)));
    at::Tensor log_probs = at::log_softmax(dec2vocab(h_tilde), -1);

    if (config.copy) {
        const at::Tensor gate = copy_gate(h_tilde);
        at::Tensor attention_log = at::log_softmax(scores, 1);
        if (config.pos) attention_log = attention_log.slice(1, 1);
        attention_log = at::log_softmax(attention_log, 1);
        const at::Tensor s = at::log_sigmoid(gate) + attention_log;
        const at::Tensor top = std::get<0>(s.max(1, true));
        const at::Tensor mass = at::zeros({s.size(0), width}, s.options()).scatter_add_(1, sources, at::exp(s - top));
        const at::Tensor absent = mass.eq(0);
        const at::Tensor copied = (at::log(mass.masked_fill(absent, kCopyFloor)) + top).masked_fill(absent, kMasked);
        const at::Tensor generated = -at::log(1 + at::exp(gate));
        if (width > config.vocab_size) {
            const at::Tensor unknown = log_probs.slice(1, kSeq2SeqUnknown, kSeq2SeqUnknown + 1);
            log_probs = at::cat({log_probs, unknown.expand({log_probs.size(0), width - config.vocab_size})}, 1);
        }
        log_probs = at::logsumexp(at::stack({copied, log_probs + generated}), 0);
        if (beyond.defined()) log_probs = log_probs.masked_fill(beyond, kMasked);
    }
    if (forbid_unk) log_probs.select(1, kSeq2SeqUnknown).fill_(-std::numeric_limits<double>::infinity());
    return log_probs;
}

std::vector<Seq2SeqDecoded> Seq2SeqNetwork::greedy(const std::vector<const std::vector<std::int64_t>*>& sources,
                                                   const std::vector<std::int64_t>& tags, bool forbid_unk) const {
    c10::InferenceMode guard;
    const State& s = *state_;
    Encoded encoded = s.encode(sources, tags);
    const std::size_t rows = sources.size();
    std::vector<Seq2SeqDecoded> results(rows);
    for (std::size_t r = 0; r < rows; ++r) results[r].edit = encoded.edits[r];

    at::Tensor tokens = at::full({static_cast<std::int64_t>(rows)}, kSeq2SeqStart, at::kLong);
    at::Tensor h = encoded.hidden;
    at::Tensor c = encoded.cell;
    std::vector<bool> finished(rows, false);
    for (std::int64_t t = 0; t < s.config.max_dec_len; ++t) {
        const at::Tensor log_probs = s.step(tokens, h, c, encoded.memory, encoded.sources, encoded.width, forbid_unk,
                                            encoded.mask, encoded.beyond);
        tokens = at::argmax(log_probs, 1).contiguous();
        const std::int64_t* next = tokens.data_ptr<std::int64_t>();
        bool appended = false;
        for (std::size_t r = 0; r < rows; ++r) {
            if (finished[r]) continue;
            if (next[r] == kSeq2SeqEnd) {
                finished[r] = true;
            } else {
                results[r].units.push_back(next[r]);
                appended = true;
            }
        }
        if (!appended) break;
    }
    return results;
}

Seq2SeqDecoded Seq2SeqNetwork::beam(const std::vector<std::int64_t>& source, std::optional<std::int64_t> tag,
                                    std::int64_t width, bool forbid_unk) const {
    c10::InferenceMode guard;
    const State& s = *state_;
    std::vector<std::int64_t> tags;
    if (tag) tags.push_back(*tag);
    Encoded encoded = s.encode({&source}, tags);
    at::Tensor h = encoded.hidden;
    at::Tensor c = encoded.cell;

    decode::BeamSearch search(static_cast<std::size_t>(width), kSeq2SeqStart, kSeq2SeqEnd);
    for (std::int64_t t = 0; t < s.config.max_dec_len; ++t) {
        const auto k = static_cast<std::int64_t>(search.size());
        const at::Tensor tokens = at::tensor(search.last_units(), at::kLong);
        const at::Tensor memory = encoded.memory.expand({k, -1, -1});
        const at::Tensor sources = encoded.sources.expand({k, -1});
        const at::Tensor log_probs = s.step(tokens, h, c, memory, sources, encoded.width, forbid_unk, {}, {});
        // Scores join the log-probabilities in the network's own precision.
        const at::Tensor scores = at::tensor(search.scores(), at::kDouble).to(log_probs.scalar_type());
        const at::Tensor totals = (log_probs + scores.unsqueeze(1)).to(at::kDouble).contiguous();
        search.advance(totals.data_ptr<double>(), static_cast<std::size_t>(totals.size(1)));
        std::vector<std::int64_t> parents(search.parents().begin(), search.parents().end());
        const at::Tensor rows = at::tensor(parents, at::kLong);
        h = h.index_select(0, rows);
        c = c.index_select(0, rows);
        if (search.finished()) break;
    }
    return {search.best(), encoded.edits.front()};
}

}  // namespace quorvel::detail
