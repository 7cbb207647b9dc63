/*
 * Loads a constituency parser's tensors and runs its transition parser over batches of sentences.
 * Construction loads the optional character-LM and transformer encoders first, because declaring
 * the word LSTM needs their widths; TensorDeclaration then checks every tensor, and only
 * afterwards are the per-layer stack cells, precomputed input gates and bottom stack entries
 * built. encode turns sentences into one table of word vectors framed by two sentinel rows each.
 * parse keeps every unfinished sentence in a group: each round scores all of them in one pass,
 * lets each parse choose and apply a transition, then advances the constituent and transition
 * stacks' LSTMs for all of them at once, storing each new stack entry as a row of a shared
 * NodePool.
 */
#include "models/structure/constituency_network.hpp"

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bundle/model_assets.hpp"
#include "bundle/tensor_view.hpp"
#include "encoders/native_transformer.hpp"
#include "encoders/model_encoders.hpp"
#include "nn/inference_guard.hpp"
#include "nn/linear.hpp"
#include "nn/lstm.hpp"
#include "nn/lstm_cell.hpp"
#include "nn/tensor_declaration.hpp"
#include "models/structure/structure_tensors.hpp"
#include "quorvel/models.hpp"

namespace quorvel::detail {
namespace {

using Weights = WeightTable<ConstituencyModelError>;
using nn::Dim;

// The wording used for missing or misshapen tensors of this network, also handed to the weight
// table for missing names.
const nn::TensorWording kWording = nn::TensorWording::of_kind("constituency");
constexpr std::string_view kRows = "constituency vocabularies disagree with embedding rows";
constexpr std::string_view kHidden = "constituency hidden dimensions disagree";
constexpr std::string_view kOpenRows = "constituency Open index is outside dummy embeddings";
constexpr std::string_view kScores = "constituency output layer has the wrong shape";
constexpr const char* kLstmShape = "constituency LSTM tensor has the wrong shape: ";

// A view of ids that live at least as long as the view is used.
at::Tensor index(const std::vector<std::int64_t>& ids) {
    // at::from_blob does not copy: the tensor aliases the vector, so the vector must outlive every
    // use and stay unchanged; the const_cast only satisfies from_blob's signature, and nothing
    // writes through it.
    return at::from_blob(const_cast<std::int64_t*>(ids.data()), {static_cast<std::int64_t>(ids.size())}, at::kLong);
}

// The LSTM state of one stack entry: hidden and cell [layers, H] (the top layer's hidden is its output).
struct StackState {
    // Both are [layers, width], with width the stack's hidden size.
    at::Tensor hidden;
    at::Tensor cell;
};

// Rows of per-node data that grow as transitions push nodes; row 0 is the bottom entry of every parse.
class NodePool {
public:
    // Row 0 is filled with the bottom entry and used_ starts at 1, so every later node gets a row
    // of 1 or more; constituent vectors are kept, zeroed, only when with_items is set.
    NodePool(const StackState& bottom, std::int64_t rows, bool with_items, std::int64_t item_width) {
        const std::int64_t layers = bottom.hidden.size(0);
        const std::int64_t width = bottom.hidden.size(1);
        hidden_ = at::empty({rows, layers, width}, bottom.hidden.options());
        cell_ = at::empty({rows, layers, width}, bottom.hidden.options());
        hidden_[0].copy_(bottom.hidden);
        cell_[0].copy_(bottom.cell);
        if (with_items) items_ = at::zeros({rows, item_width}, bottom.hidden.options());
        used_ = 1;
    }

    // Makes room for `count` more nodes and returns the first of them.
    std::int64_t reserve(std::int64_t count) {
        const std::int64_t rows = hidden_.size(0);
        if (used_ + count > rows) {
            // The pool at least doubles: with 8 rows, 7 used and 3 asked for, it grows to max(16,
            // 10) = 16. Only used rows are copied, so node numbers already handed out stay valid;
            // the rest are uninitialised.
            const std::int64_t grown = std::max(2 * rows, used_ + count);
            auto grow = [&](at::Tensor& pool) {
                std::vector<std::int64_t> shape = pool.sizes().vec();
                shape[0] = grown;
                at::Tensor bigger = at::empty(shape, pool.options());
                bigger.narrow(0, 0, used_).copy_(pool.narrow(0, 0, used_));
                pool = bigger;
            };
            grow(hidden_);
            grow(cell_);
            if (items_.defined()) grow(items_);
        }
        const std::int64_t first = used_;
        used_ += count;
        return first;
    }

    // The top layer's hidden state of the given nodes: [n, H].
    at::Tensor outputs(const at::Tensor& nodes) const {
        // Selecting the last layer index gives the top layer; index_select then gathers one row
        // per node.
        return hidden_.select(1, hidden_.size(1) - 1).index_select(0, nodes);
    }
    // One LSTM step of every layer from the given nodes into the rows from `first` on; `gates` holds the
    // first layer's input gates [n, 4H], each later layer reads the layer below.
    void advance(const std::vector<nn::LstmCell>& layers, const at::Tensor& nodes, at::Tensor gates,
                 std::int64_t first) {
        // index_select copies the source rows, so the writes to rows from `first` on below cannot
        // change the states being read.
        const at::Tensor hidden = hidden_.index_select(0, nodes);  // [n, layers, H]
        const at::Tensor cell = cell_.index_select(0, nodes);
        const std::int64_t count = nodes.size(0);
        for (std::size_t l = 0; l < layers.size(); ++l) {
            const auto layer = static_cast<std::int64_t>(l);
            const nn::LstmCellState next = layers[l].step(gates, hidden.select(1, layer), cell.select(1, layer));
            hidden_.narrow(0, first, count).select(1, layer).copy_(next.hidden);
            cell_.narrow(0, first, count).select(1, layer).copy_(next.cell);
            // Each later layer's gates come from the new hidden state of the layer below, as in a
            // stacked LSTM.
            if (l + 1 < layers.size()) gates = layers[l + 1].input_gates(next.hidden);
        }
    }

    at::Tensor& items() { return items_; }

private:
    at::Tensor hidden_;
    at::Tensor cell_;
    at::Tensor items_;  // constituent vectors, [rows, H]
    std::int64_t used_ = 0;
};

}  // namespace

// The checked weights, the encoders, and everything parse reuses across calls: precomputed gates,
// per-layer cells and the two stacks' bottom entries.
struct ConstituencyNetwork::State {
    State(const ModelBundle& bundle, const ConstituencyNetworkConfig& network_config)
        : weights(bundle, kWording.missing), config(network_config) {}

    // Every tensor the network reads, declared once with the shape the configuration, the vocabularies and
    // the tensors before it give; the stack cells and bottom entries are made once all are checked.
    void declare(nn::TensorDeclaration& tensors);
    // The stacks' cells, the input gates computed once, and the bottom entries.
    void prepare_stacks();

    // The bottom entry of a stack: zeros, or one step over the stack's start embedding.
    StackState bottom(const nn::Lstm& lstm, std::int64_t width, const at::Tensor& start) const;

    struct Words {
        at::Tensor table;     // [G x (Nmax + 2), H]: row k (Nmax + 2) + j is word vector j of sentence k
        std::int64_t stride;  // Nmax + 2
    };
    Words encode(const std::vector<ConstituencySentence>& sentences) const;

    Weights weights;
    ConstituencyNetworkConfig config;
    ModelEncoders encoders;
    at::Tensor embedding, delta_embedding, tag_embedding, word_start, word_end, transition_embedding, dummy;
    at::Tensor transition_start, constituent_start;  // with boundary vectors
    nn::Lstm word_lstm, transition_lstm, constituent_lstm;
    // The stacks step one transition at a time, layer by layer; the first layer's input gates of every
    // transition and every Open marker are computed once.
    std::vector<nn::LstmCell> transition_cells, constituent_cells;
    at::Tensor transition_gates;  // [transitions, 4 x transition_hidden_size]
    at::Tensor dummy_gates;       // [dummy rows, 4 x hidden_size]
    nn::Linear word_to_constituent, reduce;
    std::vector<nn::Linear> output_layers;
    StackState transition_bottom, constituent_bottom;
};

ConstituencyNetwork::ConstituencyNetwork() = default;
ConstituencyNetwork::ConstituencyNetwork(ConstituencyNetwork&&) noexcept = default;
ConstituencyNetwork& ConstituencyNetwork::operator=(ConstituencyNetwork&&) noexcept = default;
ConstituencyNetwork::~ConstituencyNetwork() = default;

// Each character-LM direction is loaded only when its embedding tensor is present, and then its
// assets are required; both must be loaded before declare, which adds their hidden sizes to the
// word features.
ConstituencyNetwork::ConstituencyNetwork(std::shared_ptr<ModelBundle> bundle,
                                         const ConstituencyNetworkConfig& config, const JsonValue& assets)
    : state_(std::make_unique<State>(*bundle, config)) {
    State& s = *state_;
    const JsonValue* charlm = assets.find("charlm");
    // A direction is present when its tensors are.
    for (const bool forward : {true, false}) {
        const std::string direction = forward ? "forward" : "backward";
        if (!s.weights.contains(direction + "_charlm.char_emb.weight")) continue;
        if (charlm == nullptr) throw ConstituencyModelError("constituency charLM tensors have no assets");
        const JsonValue& charlm_assets = charlm->at(direction, "assets.charlm");
        // A false return from the loader means the tensors under this prefix do not model this
        // direction.
        if (forward ? !s.encoders.load_forward(bundle, "forward_charlm.", charlm_assets)
                    : !s.encoders.load_backward(bundle, "backward_charlm.", charlm_assets)) {
            throw ConstituencyModelError("constituency " + direction + " charLM has the wrong direction");
        }
    }
    if (config.transformer) s.encoders.load_transformer(bundle, assets.at("transformer", "assets"));
    // load checks all declared tensors and then runs the callback declare registers with then,
    // which builds the stacks from the checked weights.
    nn::TensorDeclaration tensors(s.weights.weights(), kWording);
    s.declare(tensors);
    tensors.load();
}

// At least the configured number of Open rows, as declare requires.
std::int64_t ConstituencyNetwork::dummy_rows() const { return state_->dummy.size(0); }

StackState ConstituencyNetwork::State::bottom(const nn::Lstm& lstm, std::int64_t width, const at::Tensor& start) const {
    const std::int64_t layers = config.num_lstm_layers;
    const auto options = embedding.options();
    // Without boundary vectors both stacks start from zero states; otherwise the bottom is one
    // LSTM step over the start embedding, viewed as a length-one batch of one, and squeezing the
    // batch axis leaves [layers, width].
    if (!config.boundary_vectors) return {at::zeros({layers, width}, options), at::zeros({layers, width}, options)};
    // This runs at load time, outside parse's guard, so it sets its own inference mode.
    c10::InferenceMode guard;
    const nn::LstmOutput out = lstm.run(start.view({1, 1, -1}));
    return {out.hidden.squeeze(1), out.cell.squeeze(1)};
}

void ConstituencyNetwork::State::declare(nn::TensorDeclaration& tensors) {
    const std::int64_t hidden = config.hidden_size;
    const std::int64_t layers = config.num_lstm_layers;
    // The pretrained embedding's width is taken from the tensor itself, and it starts the count of
    // word features below.
    const std::int64_t word_width = declare_sized(tensors, weights, "embedding.weight",
                                                  {Dim(config.pretrain_rows, kRows), config_range(1)}, embedding, 1);
    tensors.tensor("delta_embedding.weight", {Dim(config.delta_rows, kRows), config.delta_embedding_dim},
                   delta_embedding);
    if (config.tag_embedding_dim > 0) {
        tensors.tensor("tag_embedding.weight", {Dim(config.tag_rows, kRows), config.tag_embedding_dim}, tag_embedding);
    }
    // The word LSTM's per-position output is 2 × hidden wide, and this layer projects it to
    // hidden.
    word_to_constituent.declare(tensors, "word_to_constituent.", Dim(hidden, kHidden), 2 * hidden);
    tensors.tensor("transition_embedding.weight", {Dim(config.transitions, kRows), config.transition_embedding_dim},
                   transition_embedding);
    // Every Open pushes its own row.
    tensors.tensor("dummy_embedding.weight", {Dim::at_least(config.open_rows, kOpenRows), Dim(hidden, kHidden)}, dummy);
    reduce.declare(tensors, "reduce_linear.", Dim(hidden, kHidden), Dim(hidden, kHidden));

    // The word features: embeddings and character models side by side, framed by the boundary vectors;
    // the transformer's columns come after the framing. Sizes are all bounded, so no sum overflows.
    std::int64_t features = word_width + config.delta_embedding_dim + config.tag_embedding_dim;
    for (const NativeCharLM* model : {encoders.forward.get(), encoders.backward.get()}) {
        // Capping each encoder's size at one past the configuration limit keeps this sum bounded
        // whatever an encoder reports.
        if (model != nullptr) features += std::min(model->hidden_size(), kMaxConfigSize + 1);
    }
    if (config.boundary_vectors) {
        // The boundary vectors are as wide as the features before the transformer's columns, since
        // the transformer's own first and last positions frame the words in those columns.
        tensors.tensor("word_start_embedding", {features}, word_start);
        tensors.tensor("word_end_embedding", {features}, word_end);
        tensors.tensor("transition_stack.start_embedding", {config.transition_embedding_dim}, transition_start);
        tensors.tensor("constituent_stack.start_embedding", {hidden}, constituent_start);
    }
    if (encoders.transformer) features += std::min(encoders.transformer->hidden_size(), kMaxConfigSize + 1);

    // LSTM tensors use their own mismatch wording; the previous wording is restored straight after
    // the three LSTMs.
    const std::string generic = tensors.word_shapes(kLstmShape);
    word_lstm.declare(tensors, "word_lstm.", nn::LstmConfig{features, hidden, layers, true, true});
    transition_lstm.declare(
        tensors, "transition_stack.lstm.",
        nn::LstmConfig{config.transition_embedding_dim, config.transition_hidden_size, layers, false, true});
    constituent_lstm.declare(tensors, "constituent_stack.lstm.", nn::LstmConfig{hidden, hidden, layers, false, true});
    tensors.word_shapes(generic);

    // The scorer reads the next word, the transition stack's top and the constituent stack's top, and
    // gives one score per transition.
    for (std::int64_t i = 0; i < config.num_output_layers; ++i) {
        // Every layer's weight is required before any is declared, so a gap in the numbering is
        // reported as missing rather than surfacing as a shape error when the next layer takes its
        // input width from it.
        tensors.require("output_layers." + std::to_string(i) + ".weight");
    }
    output_layers.resize(static_cast<std::size_t>(config.num_output_layers));
    for (std::int64_t i = 0; i < config.num_output_layers; ++i) {
        const std::string prefix = "output_layers." + std::to_string(i) + ".";
        // The first layer reads a word vector, a constituent top (hidden each) and a transition
        // top, so 2 × hidden + transition_hidden_size; each later layer reads the previous layer's
        // output rows, and only the last is bound to the number of transitions.
        const Dim inputs = i == 0 ? Dim(2 * hidden + config.transition_hidden_size)
                                  : Dim::of("output_layers." + std::to_string(i - 1) + ".weight", 0);
        const Dim outputs = i + 1 == config.num_output_layers ? Dim(config.transitions, kScores) : Dim::at_least(1);
        output_layers[static_cast<std::size_t>(i)].declare(tensors, prefix, outputs, inputs);
    }
    // Deferred so that the cells and gates are built only from weights that passed every check.
    tensors.then([this] { prepare_stacks(); });
}

void ConstituencyNetwork::State::prepare_stacks() {
    const std::int64_t layers = config.num_lstm_layers;
    // One single-layer cell per stack layer, sharing the checked weights.
    const auto cells = [&](const nn::Lstm& lstm) {
        std::vector<nn::LstmCell> out;
        for (std::int64_t k = 0; k < layers; ++k) out.emplace_back(lstm, k);
        return out;
    };
    transition_cells = cells(transition_lstm);
    constituent_cells = cells(constituent_lstm);
    {
        c10::InferenceMode guard;
        // Every transition and every Open marker has a fixed input, so the first layer's input
        // gates for all of them are computed once here and later picked by row.
        transition_gates = transition_cells.front().input_gates(transition_embedding);
        dummy_gates = constituent_cells.front().input_gates(dummy);
    }
    transition_bottom = bottom(transition_lstm, config.transition_hidden_size, transition_start);
    constituent_bottom = bottom(constituent_lstm, config.hidden_size, constituent_start);
}

ConstituencyNetwork::State::Words ConstituencyNetwork::State::encode(
    const std::vector<ConstituencySentence>& sentences) const {
    // All sentences' ids are concatenated, so each embedding table is looked up once for the whole
    // batch.
    const std::int64_t g = static_cast<std::int64_t>(sentences.size());
    std::vector<std::int64_t> pretrained, delta, tags, lengths;
    std::int64_t longest = 0;
    for (const ConstituencySentence& sentence : sentences) {
        pretrained.insert(pretrained.end(), sentence.pretrained.begin(), sentence.pretrained.end());
        delta.insert(delta.end(), sentence.delta.begin(), sentence.delta.end());
        tags.insert(tags.end(), sentence.tag_ids.begin(), sentence.tag_ids.end());
        longest = std::max(longest, static_cast<std::int64_t>(sentence.pretrained.size()));
    }
    const std::int64_t total = static_cast<std::int64_t>(pretrained.size());

    std::vector<at::Tensor> pieces{at::embedding(embedding, index(pretrained)),
                                   at::embedding(delta_embedding, index(delta))};
    if (config.tag_embedding_dim > 0) pieces.push_back(at::embedding(tag_embedding, index(tags)));
    if (encoders.forward || encoders.backward) {
        std::vector<std::vector<std::string>> words;
        words.reserve(sentences.size());
        for (const ConstituencySentence& sentence : sentences) words.push_back(*sentence.words);
        for (const NativeCharLM* model : {encoders.forward.get(), encoders.backward.get()}) {
            // Each character model's per-sentence outputs are stacked into one row per word and
            // cast to the embedding's dtype, so the concatenation below lines up row by row.
            if (model != nullptr) pieces.push_back(at::cat(model->encode_many(words), 0).to(embedding.scalar_type()));
        }
    }
    at::Tensor features = at::cat(pieces, 1);  // [total, F]

    // Each sentence's rows, framed by the boundary vectors when the model has them, padded to one length.
    const std::int64_t frame = config.boundary_vectors ? 1 : 0;
    // With boundary vectors, a longest sentence of 5 words gives 7 steps: start, five words, end.
    const std::int64_t steps = longest + 2 * frame;
    if (config.boundary_vectors) {
        // The start and end vectors become rows total and total + 1 of the feature table, so one
        // index_select gathers words and frames alike.
        features = at::cat({features, word_start.view({1, -1}), word_end.view({1, -1})}, 0);
    }
    // Padding positions point at row 0; each sentence's real length, frames included, goes to the
    // word LSTM in `lengths`. With boundaries and sentences of 2 and 3 words (total 5, steps 5),
    // the rows are [5, 0, 1, 6, 0] and [5, 2, 3, 4, 6].
    std::vector<std::int64_t> rows(static_cast<std::size_t>(g * steps), 0);
    std::int64_t offset = 0;
    for (std::int64_t k = 0; k < g; ++k) {
        const std::int64_t n = static_cast<std::int64_t>(sentences[static_cast<std::size_t>(k)].pretrained.size());
        std::int64_t* row = rows.data() + k * steps;
        if (config.boundary_vectors) {
            row[0] = total;
            row[n + 1] = total + 1;
        }
        for (std::int64_t j = 0; j < n; ++j) row[j + frame] = offset + j;
        offset += n;
        lengths.push_back(n + 2 * frame);
    }
    at::Tensor x = features.index_select(0, index(rows)).view({g, steps, features.size(1)});
    // The transformer gives one row per framed position of a sentence, placed from that sentence's
    // first step; positions it leaves out keep zero columns.
    if (encoders.transformer) {
        // The transformer's rows line up with the framed words: its first and last positions frame them too.
        std::vector<at::Tensor> encoded;
        std::vector<std::int64_t> places;
        for (std::int64_t k = 0; k < g; ++k) {
            const ConstituencySentence& sentence = sentences[static_cast<std::size_t>(k)];
            encoded.push_back(encoders.transformer->encode(*sentence.words, config.boundary_vectors));
            for (std::int64_t j = 0; j < encoded.back().size(0); ++j) places.push_back(k * steps + j);
        }
        at::Tensor columns = at::zeros({g * steps, encoders.transformer->hidden_size()}, x.options());
        columns.index_copy_(0, index(places), at::cat(encoded, 0).to(x.scalar_type()));
        x = at::cat({x, columns.view({g, steps, -1})}, 2);
    }
    const at::Tensor projected = word_to_constituent(word_lstm(x, lengths)).relu_();  // [G, steps, H]
    const std::int64_t hidden = config.hidden_size;
    // With boundary vectors the stride equals steps: row 0 of a sentence's block is the start
    // position, and rows 1 to n are its words.
    if (config.boundary_vectors) return {projected.reshape({g * steps, hidden}), steps};

    // Without boundary vectors the two sentinels are zero vectors around the words.
    const std::int64_t stride = longest + 2;
    const at::Tensor source = at::cat({projected.reshape({g * steps, hidden}), at::zeros({1, hidden},
                                                                                         projected.options())},
                                      0);
    std::vector<std::int64_t> table(static_cast<std::size_t>(g * stride), g * steps);
    for (std::int64_t k = 0; k < g; ++k) {
        const std::int64_t n = static_cast<std::int64_t>(sentences[static_cast<std::size_t>(k)].pretrained.size());
        for (std::int64_t j = 0; j < n; ++j) table[static_cast<std::size_t>(k * stride + j + 1)] = k * steps + j;
    }
    return {source.index_select(0, index(table)), stride};
}

std::vector<std::vector<float>> ConstituencyNetwork::word_vectors(
    const std::vector<ConstituencySentence>& sentences) const {
    nn::InferenceGuard guard;
    const State::Words words = state_->encode(sentences);
    // Float and contiguous, so the blocks can be copied by raw pointer offsets.
    const at::Tensor table = words.table.to(at::kFloat).contiguous();
    const std::int64_t hidden = state_->config.hidden_size;
    std::vector<std::vector<float>> out;
    for (std::size_t k = 0; k < sentences.size(); ++k) {
        const float* first = table.data_ptr<float>() + static_cast<std::int64_t>(k) * words.stride * hidden;
        // Each sentence yields its n words plus its two sentinel rows; the padding rows after them
        // in its block are left out.
        const std::size_t count = (sentences[k].pretrained.size() + 2) * static_cast<std::size_t>(hidden);
        out.emplace_back(first, first + count);
    }
    return out;
}

std::vector<ConstituencyOutcome> ConstituencyNetwork::parse(const TransitionRules& rules,
                                                            const std::vector<ConstituencySentence>& sentences) const {
    nn::InferenceGuard guard;
    const State& s = *state_;
    const std::size_t g = sentences.size();
    std::vector<ConstituencyOutcome> outcomes(g);
    if (g == 0) return outcomes;

    const State::Words words = s.encode(sentences);
    // Shifted words and Open markers both take their vector from one table: words, then dummy rows.
    const at::Tensor sources = at::cat({words.table, s.dummy}, 0);
    const at::Tensor source_gates =
        at::cat({s.constituent_cells.front().input_gates(words.table), s.dummy_gates}, 0);
    const std::int64_t dummy_base = words.table.size(0);

    std::size_t expected_nodes = 0;
    // 3n + 2 nodes per sentence, plus the shared bottom row, only sizes the pools at first;
    // reserve grows them if a parse pushes more.
    for (const ConstituencySentence& sentence : sentences) expected_nodes += 3 * sentence.pretrained.size() + 2;
    NodePool constituents(s.constituent_bottom, static_cast<std::int64_t>(expected_nodes) + 1, true,
                          s.config.hidden_size);
    NodePool transitions(s.transition_bottom, static_cast<std::int64_t>(expected_nodes) + 1, false, 0);

    std::vector<InOrderParse> parses;
    parses.reserve(g);
    for (const ConstituencySentence& sentence : sentences) parses.emplace_back(rules, *sentence.words, *sentence.tags, 0, 0);
    std::vector<std::size_t> active(g);
    for (std::size_t k = 0; k < g; ++k) active[k] = k;

    const std::int64_t count = static_cast<std::int64_t>(rules.transitions.size());
    std::vector<std::int64_t> word_rows, transition_tops, constituent_tops, item_sources, constituent_below,
        transition_below, applied, close_rows, children;
    std::vector<std::size_t> chosen, stepping;
    while (true) {
        // Finished parses leave the group.
        std::size_t kept = 0;
        // Compacting in place keeps the active parses in sentence order, which fixes the row order
        // of the score matrix below.
        for (std::size_t k : active) {
            if (std::optional<ConstituencyTree> tree = parses[k].result()) {
                outcomes[k].tree = std::move(tree);
            } else {
                active[kept++] = k;
            }
        }
        active.resize(kept);
        if (active.empty()) break;

        // Score every transition of every active parse in one pass.
        word_rows.clear();
        transition_tops.clear();
        constituent_tops.clear();
        for (std::size_t k : active) {
            word_rows.push_back(static_cast<std::int64_t>(k) * words.stride + parses[k].next_word() + 1);
            transition_tops.push_back(parses[k].transition_top());
            constituent_tops.push_back(parses[k].constituent_top());
        }
        // Row a is [next word, transition top, constituent top], the 2 × hidden +
        // transition_hidden_size inputs the first output layer was declared for.
        at::Tensor x = at::cat({words.table.index_select(0, index(word_rows)),
                                transitions.outputs(index(transition_tops)),
                                constituents.outputs(index(constituent_tops))},
                               1);
        // The last layer gives one score per transition, as loading checked.
        for (const nn::Linear& layer : s.output_layers) x = layer(x.relu());
        const at::Tensor scores = x.to(at::kDouble).contiguous();
        const double* score = scores.data_ptr<double>();

        chosen.clear();
        stepping.clear();
        // Parse a reads its own `count` scores at offset a × count; a parse whose choice throws
        // keeps the exception as its outcome and leaves the group.
        for (std::size_t a = 0; a < active.size(); ++a) {
            const std::size_t k = active[a];
            try {
                chosen.push_back(parses[k].choose(score + static_cast<std::int64_t>(a) * count,
                                                  static_cast<std::size_t>(count)));
                stepping.push_back(k);
            } catch (...) {
                outcomes[k].error = std::current_exception();
            }
        }
        // When every remaining parse failed to choose there is nothing to apply, and their
        // outcomes already hold the errors.
        if (stepping.empty()) break;

        // Apply; node numbers are consecutive rows of the two pools.
        const std::int64_t n = static_cast<std::int64_t>(stepping.size());
        // The j-th stepping parse gets node first + j in both pools, so its new constituent and
        // transition entries share an offset.
        const std::int64_t first_constituent = constituents.reserve(n);
        const std::int64_t first_transition = transitions.reserve(n);
        item_sources.assign(static_cast<std::size_t>(n), 0);
        constituent_below.assign(static_cast<std::size_t>(n), 0);
        transition_below.assign(static_cast<std::size_t>(n), 0);
        applied.assign(static_cast<std::size_t>(n), 0);
        close_rows.clear();
        children.clear();
        std::size_t widest = 0;
        std::vector<std::vector<std::int64_t>> close_children;
        active.clear();
        for (std::int64_t j = 0; j < n; ++j) {
            const std::size_t k = stepping[static_cast<std::size_t>(j)];
            const std::size_t t = chosen[static_cast<std::size_t>(j)];
            ConstituentStep step;
            try {
                step = parses[k].apply(t, first_constituent + j, first_transition + j);
            } catch (...) {
                outcomes[k].error = std::current_exception();
                continue;  // its rows are computed from placeholders and never read
            }
            active.push_back(k);
            applied[static_cast<std::size_t>(j)] = static_cast<std::int64_t>(t);
            constituent_below[static_cast<std::size_t>(j)] = step.constituent_below;
            transition_below[static_cast<std::size_t>(j)] = step.transition_below;
            if (step.kind == TransitionKind::Shift) {
                // A shifted word takes its row in the word table, with the same one-row offset for
                // the leading sentinel as the scoring rows.
                item_sources[static_cast<std::size_t>(j)] = static_cast<std::int64_t>(k) * words.stride + step.word + 1;
            } else if (step.kind == TransitionKind::Open) {
                item_sources[static_cast<std::size_t>(j)] = dummy_base + step.open_index;
            } else {
                // A Close keeps source row 0 for now; its item and gates are replaced below by the
                // composed constituent.
                close_rows.push_back(j);
                widest = std::max(widest, step.children.size());
                close_children.push_back(std::move(step.children));
            }
        }

        at::Tensor items = sources.index_select(0, index(item_sources));
        at::Tensor gates = source_gates.index_select(0, index(item_sources));
        if (!close_rows.empty()) {
            // A constituent is the rectified reduction of its children's element-wise maximum; shorter child
            // lists repeat their first child, which leaves the maximum unchanged.
            for (const std::vector<std::int64_t>& list : close_children) {
                // Shorter child lists are padded with their first child: with widest 3, the
                // children [5, 9] become [5, 9, 5].
                for (std::size_t c = 0; c < widest; ++c) children.push_back(c < list.size() ? list[c] : list[0]);
            }
            const std::int64_t closes = static_cast<std::int64_t>(close_rows.size());
            // Children are read from the constituent vectors of earlier nodes, [closes, widest,
            // hidden], and maximised over the child axis.
            const at::Tensor gathered = constituents.items()
                                            .index_select(0, index(children))
                                            .view({closes, static_cast<std::int64_t>(widest), s.config.hidden_size});
            const at::Tensor composed = s.reduce(std::get<0>(gathered.max(1))).relu_();
            items.index_copy_(0, index(close_rows), composed);
            // Composed constituents have no precomputed gates, so their first-layer gates are
            // computed here and replace the placeholders.
            gates.index_copy_(0, index(close_rows), s.constituent_cells.front().input_gates(composed));
        }
        // The new nodes' constituent vectors are stored before stepping, so a later Close can
        // gather them as children; each new entry steps from the node below it on its stack.
        constituents.items().narrow(0, first_constituent, n).copy_(items);
        constituents.advance(s.constituent_cells, index(constituent_below), gates, first_constituent);
        // The transition stack steps with the precomputed gates of each applied transition,
        // starting from that parse's previous transition top.
        transitions.advance(s.transition_cells, index(transition_below), s.transition_gates.index_select(0, index(applied)),
                            first_transition);
        // Stops when every apply in this round failed; the failed parses already hold their
        // errors.
        if (active.empty()) break;
    }
    return outcomes;
}

}  // namespace quorvel::detail
