#include "models/seq2seq/seq2seq_network.hpp"

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bundle/tensor_view.hpp"
#include "decode/beam_search.hpp"
#include "models/seq2seq/seq2seq_inputs.hpp"
#include "nn/inference_guard.hpp"
#include "nn/linear.hpp"
#include "nn/lstm.hpp"
#include "nn/lstm_cell.hpp"
#include "nn/tensor_declaration.hpp"
#include "quorvel/models.hpp"

namespace quorvel::detail {
namespace {

using nn::Dim;

constexpr double kMasked = -1e12;     // attention scores of padding, copy mass of absent ids
constexpr double kCopyFloor = 1e-12;  // stands in for zero copy mass before the logarithm

const nn::TensorWording kWording = nn::TensorWording::of_kind("seq2seq");

// What the encoder gives for one batch of words.
struct Encoded {
    at::Tensor memory;    // [R, T, H]
    at::Tensor hidden;    // decoder state [R, H]
    at::Tensor cell;      // [R, H]
    at::Tensor sources;   // raw ids [R, L], extended ids kept, zero-padded
    std::vector<std::int64_t> lengths;  // per row: its attention positions, the rest of T is padding
    std::vector<std::int64_t> limits;   // per row: ids at or above it are not the row's to emit
    std::int64_t width = 0;            // V: output columns, the largest limit
    std::vector<std::optional<std::int64_t>> edits;
};

struct OutputShape {
    std::int64_t vocab;    // generated units
    std::int64_t width;    // output columns
    std::int64_t steps;    // attention positions
    std::int64_t skip;     // leading positions that are no source character (the tag)
    std::int64_t sources;  // source ids per row
};

// softmax of n values into out.
template <class T>
void softmax_row(const T* values, std::int64_t n, T* out) {
    T top = -std::numeric_limits<T>::infinity();
    for (std::int64_t i = 0; i < n; ++i) top = std::max(top, values[i]);
    T sum = 0;
    for (std::int64_t i = 0; i < n; ++i) sum += out[i] = std::exp(values[i] - top);
    for (std::int64_t i = 0; i < n; ++i) out[i] /= sum;
}

// log_softmax of n values into out.
template <class T>
void log_softmax_row(const T* values, std::int64_t n, T* out) {
    T top = -std::numeric_limits<T>::infinity();
    for (std::int64_t i = 0; i < n; ++i) top = std::max(top, values[i]);
    T sum = 0;
    for (std::int64_t i = 0; i < n; ++i) sum += std::exp(values[i] - top);
    const T shift = top + std::log(sum);
    for (std::int64_t i = 0; i < n; ++i) out[i] = values[i] - shift;
}

// One row of the copy mechanism: the generator's distribution and the attention's distribution over the
// source ids, mixed by the copy gate in log space, then masked beyond the row's own ids.
template <class T>
void copy_distribution(const OutputShape& shape, const T* logits, const T* scores, T gate, const std::int64_t* sources,
                       std::int64_t limit, T* out) {
    constexpr T masked = static_cast<T>(kMasked);
    thread_local std::vector<T> work;
    work.resize(static_cast<std::size_t>(shape.vocab + 2 * shape.steps + shape.width));
    T* generated = work.data();
    T* attention = generated + shape.vocab;
    T* copy = attention + shape.steps;
    T* mass = copy + shape.steps;

    log_softmax_row(logits, shape.vocab, generated);
    // Attention in log space over every position, then renormalised over the source characters alone.
    log_softmax_row(scores, shape.steps, attention);
    const std::int64_t n = shape.sources;
    log_softmax_row(attention + shape.skip, n, copy);
    const T log_gate = std::min(gate, T(0)) - std::log1p(std::exp(-std::abs(gate)));
    T top = -std::numeric_limits<T>::infinity();
    for (std::int64_t j = 0; j < n; ++j) {
        copy[j] += log_gate;
        top = std::max(top, copy[j]);
    }
    std::fill(mass, mass + shape.width, T(0));
    for (std::int64_t j = 0; j < n; ++j) mass[sources[j]] += std::exp(copy[j] - top);
    const T keep_generated = -std::log(1 + std::exp(gate));
    for (std::int64_t v = 0; v < shape.width; ++v) {
        if (v >= limit) {
            out[v] = masked;
            continue;
        }
        const T copied = mass[v] == 0 ? masked : std::log(mass[v]) + top;
        // Extended ids are generated as the unknown unit.
        const T made = generated[v < shape.vocab ? v : kSeq2SeqUnknown] + keep_generated;
        T larger = std::max(copied, made);
        if (std::isinf(larger)) larger = 0;
        out[v] = std::log(std::exp(copied - larger) + std::exp(made - larger)) + larger;
    }
}

}  // namespace

struct Seq2SeqNetwork::State {
    explicit State(const Seq2SeqNetworkConfig& network_config) : config(network_config) {}

    Seq2SeqNetworkConfig config;
    at::Tensor embedding;
    at::Tensor pos_embedding;
    nn::Lstm encoder;
    // The encoder reads rows of the character embedding and, after them, the tag embedding's: their
    // first-layer projections are made once (float32 bundles).
    nn::LstmTable encoder_rows;
    // The decoder cell's weights as stored (weight_ih, weight_hh, bias_ih, bias_hh), and the cell over them.
    nn::LstmCell cell;
    // The decoder cell's input projection of every embedding row, made once: a step looks its rows up.
    at::Tensor token_gates;
    // Float32 bundles step the decoder cell with the fused kernels, over the same projection in their
    // layout; other dtypes step through `cell` and `token_gates`.
    std::shared_ptr<const nn::FusedLstmCell> fused_cell;
    std::vector<float> token_rows;
    nn::Linear linear_in;
    // The attention output layer as stored, and split into its context and decoder-state halves, so that
    // a step needs no concatenation.
    at::Tensor linear_out;
    nn::Linear out_context;
    nn::Linear dec2vocab;
    nn::Linear copy_gate;
    // What a step multiplies the decoder state by, in one product each: the attention query with the state's
    // half of the output layer, and the generator with the copy gate (its last column).
    nn::Linear query_and_state;
    nn::Linear logits_and_gate;
    nn::Linear edit_hidden;
    nn::Linear edit_out;

    // Every tensor the network reads, declared once; the layers are built when all are checked.
    void declare(nn::TensorDeclaration& tensors);

    Encoded encode(const std::vector<const std::vector<std::int64_t>*>& sources,
                   const std::vector<std::int64_t>& tags) const;
    // The decoder's first state: the encoder's, the cell widened to the fused kernels' rows when they run.
    nn::LstmCellState start(const Encoded& rows) const;
    // One decoder step over the K rows of `rows`: the log-probabilities [K, V] after the given units;
    // `state` becomes the new decoder state.
    at::Tensor step(const std::vector<std::int64_t>& units, nn::LstmCellState& state, const Encoded& rows,
                    bool forbid_unk) const;
};

Seq2SeqNetwork::Seq2SeqNetwork() = default;
Seq2SeqNetwork::Seq2SeqNetwork(Seq2SeqNetwork&&) noexcept = default;
Seq2SeqNetwork& Seq2SeqNetwork::operator=(Seq2SeqNetwork&&) noexcept = default;
Seq2SeqNetwork::~Seq2SeqNetwork() = default;

Seq2SeqNetwork::Seq2SeqNetwork(const ModelBundle& bundle, const Seq2SeqNetworkConfig& config)
    : state_(std::make_unique<State>(config)) {
    const WeightTable<Seq2SeqModelError> weights(bundle, kWording.missing);
    nn::TensorDeclaration tensors(weights.weights(), kWording);
    state_->declare(tensors);
    tensors.load();
}

void Seq2SeqNetwork::State::declare(nn::TensorDeclaration& tensors) {
    const Seq2SeqNetworkConfig& c = config;
    const std::int64_t hidden = c.hidden_dim;
    // Characters and tags are joined along the time axis, so everything that reads them takes the
    // character embedding's width.
    const Dim width = Dim::of("embedding.weight", 1);
    tensors.tensor("embedding.weight", {c.vocab_size, Dim::at_least(1)}, embedding);
    nn::LstmConfig encoder_config;
    encoder_config.hidden_size = hidden / 2;
    encoder_config.layers = c.num_layers;
    encoder.declare(tensors, "encoder.", encoder_config, width);
    cell.declare(tensors, {"decoder.lstm_cell.weight_ih", "decoder.lstm_cell.weight_hh", "decoder.lstm_cell.bias_ih",
                           "decoder.lstm_cell.bias_hh"},
                 width, hidden);
    linear_in.declare(tensors, "decoder.attention_layer.linear_in.", hidden, hidden, false);
    tensors.tensor("decoder.attention_layer.linear_out.weight", {hidden, 2 * hidden}, linear_out);
    dec2vocab.declare(tensors, "dec2vocab.", c.vocab_size, hidden);
    if (c.copy) copy_gate.declare(tensors, "copy_gate.", 1, hidden);
    if (c.pos) tensors.tensor("pos_embedding.weight", {c.pos_units, width}, pos_embedding);
    if (c.edit) {
        // At least one class, so that every word gets one.
        edit_hidden.declare(tensors, "edit_clf.0.", Dim::at_least(1), hidden);
        edit_out.declare(tensors, "edit_clf.2.", Dim::at_least(1), Dim::of("edit_clf.0.weight", 0));
    }

    tensors.then([this, hidden] {
        c10::InferenceMode guard;
        encoder_rows = encoder.project_table(config.pos ? at::cat({embedding, pos_embedding}, 0) : embedding);
        fused_cell = embedding.scalar_type() == at::kFloat ? cell.fused() : nullptr;
        if (fused_cell) {
            const at::Tensor table = embedding.contiguous();
            token_rows = fused_cell->project_rows(table.data_ptr<float>(), static_cast<std::size_t>(table.size(0)));
        } else {
            token_gates = cell.input_gates(embedding).contiguous();
        }
        out_context = nn::Linear(linear_out.narrow(1, 0, hidden), {});
        query_and_state = nn::Linear(at::cat({linear_in.weight(), linear_out.narrow(1, hidden, hidden)}, 0), {});
        logits_and_gate = config.copy ? nn::Linear(at::cat({dec2vocab.weight(), copy_gate.weight()}, 0),
                                                   at::cat({dec2vocab.bias(), copy_gate.bias()}, 0))
                                      : dec2vocab;
    });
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

    // Extended ids stand for unknown characters when they are embedded; a tag goes first.
    at::Tensor inputs = out.sources.masked_fill(out.sources.ge(config.vocab_size), kSeq2SeqUnknown);
    nn::LstmOutput run;
    if (!encoder_rows.empty()) {
        // Tags are the rows after the characters' in the encoder's table.
        if (config.pos) inputs = at::cat({at::tensor(tags, at::kLong).add_(config.vocab_size).unsqueeze(1), inputs}, 1);
        run = encoder.run_table(encoder_rows, inputs, lengths);
    } else {
        at::Tensor x = at::embedding(embedding, inputs);
        if (config.pos) {
            const at::Tensor tag_ids = at::tensor(tags, at::kLong);
            x = at::cat({at::embedding(pos_embedding, tag_ids).unsqueeze(1), x}, 1);
        }
        run = encoder.run(x, lengths);
    }
    out.memory = run.output;
    // The decoder starts from the top layer's final states, reverse direction first.
    out.hidden = at::cat({run.hidden[-1], run.hidden[-2]}, 1);
    out.cell = at::cat({run.cell[-1], run.cell[-2]}, 1);

    out.lengths = std::move(lengths);
    out.limits = std::move(limits);

    out.edits.assign(static_cast<std::size_t>(rows), std::nullopt);
    if (config.edit) {
        const at::Tensor classes = at::argmax(edit_out(at::relu(edit_hidden(out.hidden))), 1).contiguous();
        const std::int64_t* data = classes.data_ptr<std::int64_t>();
        for (std::int64_t r = 0; r < rows; ++r) out.edits[static_cast<std::size_t>(r)] = data[r];
    }
    return out;
}

at::Tensor Seq2SeqNetwork::State::step(const std::vector<std::int64_t>& units, nn::LstmCellState& state,
                                       const Encoded& rows, bool forbid_unk) const {
    // An emitted extended id goes back in as the unknown unit.
    std::vector<std::int64_t> inputs(units);
    for (std::int64_t& id : inputs) {
        if (id >= config.vocab_size) id = kSeq2SeqUnknown;
    }
    if (fused_cell) {
        const std::size_t k = inputs.size();
        const std::int64_t hidden = config.hidden_dim;
        at::Tensor next = at::empty({static_cast<std::int64_t>(k), hidden}, at::kFloat);
        thread_local std::vector<const float*> read;
        thread_local std::vector<float*> written;
        read.resize(2 * k);
        written.resize(2 * k);
        const float* h_prev = state.hidden.data_ptr<float>();
        float* c = state.cell.data_ptr<float>();
        const std::size_t gates = fused_cell->gate_width();
        const std::size_t cells = fused_cell->cell_width();
        for (std::size_t r = 0; r < k; ++r) {
            read[r] = h_prev + r * static_cast<std::size_t>(hidden);
            read[k + r] = token_rows.data() + static_cast<std::size_t>(inputs[r]) * gates;
            written[r] = next.data_ptr<float>() + r * static_cast<std::size_t>(hidden);
            written[k + r] = c + r * cells;
        }
        fused_cell->step(read.data(), read.data() + k, k, written.data(), written.data() + k);
        state.hidden = std::move(next);
    } else {
        const at::Tensor input_ids =
            at::from_blob(inputs.data(), {static_cast<std::int64_t>(inputs.size())}, at::kLong);
        state = cell.step(token_gates.index_select(0, input_ids), state.hidden, state.cell);
    }
    const at::Tensor& h = state.hidden;
    const std::int64_t hidden = config.hidden_dim;

    // The few numbers per row between the products are worked in loops rather than a dozen small
    // operators; half precision bundles take them in single precision.
    const at::ScalarType weights = rows.memory.scalar_type();
    const at::ScalarType exact = weights == at::kDouble ? at::kDouble : at::kFloat;
    const at::Tensor both = query_and_state(h);
    // Scores as a row times the transposed memory: much cheaper than the memory times a column.
    at::Tensor scores =
        at::bmm(both.narrow(1, 0, hidden).unsqueeze(1), rows.memory.transpose(1, 2)).squeeze(1).to(exact).contiguous();
    const auto k = scores.size(0);
    const std::int64_t steps = scores.size(1);
    at::Tensor attention = at::empty_like(scores);
    AT_DISPATCH_FLOATING_TYPES(exact, "seq2seq_attention", [&] {
        for (std::int64_t r = 0; r < k; ++r) {
            scalar_t* row = scores.data_ptr<scalar_t>() + r * steps;
            std::fill(row + rows.lengths[static_cast<std::size_t>(r)], row + steps, static_cast<scalar_t>(kMasked));
            softmax_row(row, steps, attention.data_ptr<scalar_t>() + r * steps);
        }
    });
    const at::Tensor context = at::bmm(attention.to(weights).unsqueeze(1), rows.memory).squeeze(1);
    at::Tensor h_tilde = at::addmm(both.narrow(1, hidden, hidden), context, out_context.weight().t());
    h_tilde.tanh_();
    // The generator's logits, then the copy gate when there is one.
    const at::Tensor outputs = logits_and_gate(h_tilde).to(exact).contiguous();
    const std::int64_t columns = outputs.size(1);

    const std::int64_t width = config.copy ? rows.width : config.vocab_size;
    at::Tensor log_probs = at::empty({k, width}, outputs.options());
    const OutputShape shape{config.vocab_size, width, steps, config.pos ? 1 : 0, rows.sources.size(1)};
    const at::Tensor sources = rows.sources.contiguous();
    AT_DISPATCH_FLOATING_TYPES(exact, "seq2seq_output", [&] {
        for (std::int64_t r = 0; r < k; ++r) {
            scalar_t* out = log_probs.data_ptr<scalar_t>() + r * width;
            const scalar_t* row_logits = outputs.data_ptr<scalar_t>() + r * columns;
            if (config.copy) {
                copy_distribution(shape, row_logits, scores.data_ptr<scalar_t>() + r * steps, row_logits[shape.vocab],
                                  sources.data_ptr<std::int64_t>() + r * shape.sources,
                                  rows.limits[static_cast<std::size_t>(r)], out);
            } else {
                log_softmax_row(row_logits, shape.vocab, out);
            }
            if (forbid_unk) out[kSeq2SeqUnknown] = -std::numeric_limits<scalar_t>::infinity();
        }
    });
    return log_probs;
}

nn::LstmCellState Seq2SeqNetwork::State::start(const Encoded& rows) const {
    if (!fused_cell) return {rows.hidden, rows.cell};
    // The kernels update the cell in place, in rows padded with zeros.
    at::Tensor cell_rows = at::zeros({rows.cell.size(0), static_cast<std::int64_t>(fused_cell->cell_width())}, at::kFloat);
    cell_rows.narrow(1, 0, rows.cell.size(1)).copy_(rows.cell);
    return {rows.hidden.contiguous(), std::move(cell_rows)};
}

namespace {

// Keeps the rows at `keep` of every per-row tensor of a batch.
void keep_rows(Encoded& rows, nn::LstmCellState& state, const std::vector<std::int64_t>& keep) {
    const at::Tensor index = at::tensor(keep, at::kLong);
    rows.memory = rows.memory.index_select(0, index);
    rows.sources = rows.sources.index_select(0, index);
    for (std::size_t k = 0; k < keep.size(); ++k) {
        rows.limits[k] = rows.limits[static_cast<std::size_t>(keep[k])];
        rows.lengths[k] = rows.lengths[static_cast<std::size_t>(keep[k])];
    }
    rows.limits.resize(keep.size());
    rows.lengths.resize(keep.size());
    state.hidden = state.hidden.index_select(0, index);
    state.cell = state.cell.index_select(0, index);
}

}  // namespace

std::vector<Seq2SeqDecoded> Seq2SeqNetwork::greedy(const std::vector<const std::vector<std::int64_t>*>& sources,
                                                   const std::vector<std::int64_t>& tags, bool forbid_unk) const {
    nn::InferenceGuard guard;
    const State& s = *state_;
    Encoded rows = s.encode(sources, tags);
    std::vector<Seq2SeqDecoded> results(sources.size());
    for (std::size_t r = 0; r < results.size(); ++r) results[r].edit = rows.edits[r];

    // Rows leave the batch as they end: each row's own computation does not depend on the others.
    nn::LstmCellState state = s.start(rows);
    std::vector<std::size_t> active(sources.size());
    for (std::size_t r = 0; r < active.size(); ++r) active[r] = r;
    std::vector<std::int64_t> units(sources.size(), kSeq2SeqStart);
    std::vector<std::int64_t> keep;
    for (std::int64_t t = 0; t < s.config.max_dec_len && !active.empty(); ++t) {
        const at::Tensor best = at::argmax(s.step(units, state, rows, forbid_unk), 1).contiguous();
        const std::int64_t* next = best.data_ptr<std::int64_t>();
        keep.clear();
        units.clear();
        for (std::size_t k = 0; k < active.size(); ++k) {
            if (next[k] == kSeq2SeqEnd) continue;
            results[active[k]].units.push_back(next[k]);
            keep.push_back(static_cast<std::int64_t>(k));
            units.push_back(next[k]);
        }
        if (keep.size() == active.size()) continue;
        for (std::size_t k = 0; k < keep.size(); ++k) active[k] = active[static_cast<std::size_t>(keep[k])];
        active.resize(keep.size());
        if (!active.empty()) keep_rows(rows, state, keep);
    }
    return results;
}

Seq2SeqDecoded Seq2SeqNetwork::beam(const std::vector<std::int64_t>& source, std::optional<std::int64_t> tag,
                                    std::int64_t width, bool forbid_unk) const {
    nn::InferenceGuard guard;
    const State& s = *state_;
    std::vector<std::int64_t> tags;
    if (tag) tags.push_back(*tag);
    const Encoded encoded = s.encode({&source}, tags);
    nn::LstmCellState state = s.start(encoded);
    Encoded rows = encoded;

    decode::BeamSearch search(static_cast<std::size_t>(width), kSeq2SeqStart, kSeq2SeqEnd);
    for (std::int64_t t = 0; t < s.config.max_dec_len; ++t) {
        const auto k = static_cast<std::int64_t>(search.size());
        rows.memory = encoded.memory.expand({k, -1, -1});
        rows.sources = encoded.sources.expand({k, -1});
        rows.limits.assign(static_cast<std::size_t>(k), encoded.limits.front());
        rows.lengths.assign(static_cast<std::size_t>(k), encoded.lengths.front());
        const at::Tensor log_probs = s.step(search.last_units(), state, rows, forbid_unk);
        // Scores join the log-probabilities in the network's own precision.
        const at::Tensor scores = at::tensor(search.scores(), at::kDouble).to(log_probs.scalar_type());
        const at::Tensor totals = (log_probs + scores.unsqueeze(1)).to(at::kDouble).contiguous();
        search.advance(totals.data_ptr<double>(), static_cast<std::size_t>(totals.size(1)));
        std::vector<std::int64_t> parents(search.parents().begin(), search.parents().end());
        const at::Tensor index = at::tensor(parents, at::kLong);
        state.hidden = state.hidden.index_select(0, index);
        state.cell = state.cell.index_select(0, index);
        if (search.finished()) break;
    }
    return {search.best(), encoded.edits.front()};
}

}  // namespace quorvel::detail
