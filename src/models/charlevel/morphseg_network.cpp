#include "models/charlevel/morphseg_network.hpp"

#include <ATen/ATen.h>
#include <ATen/Parallel.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "bundle/tensor_view.hpp"
#include "models/charlevel/charlevel_lstm.hpp"
#include "models/charlevel/morphseg_affix_nodes.hpp"
#include "nn/inference_guard.hpp"
#include "nn/linear.hpp"
#include "nn/lstm_fused.hpp"
#include "nn/tensor_declaration.hpp"
#include "quorvel/models.hpp"

namespace quorvel::detail {
namespace {

constexpr ViewPolicy float32_only{"MorphSeg tensors must use float32: ", kViewFloat32,
                                  ViewRefusal::append_quoted_name};
const nn::TensorWording kWording = nn::TensorWording::of_kind("MorphSeg");

// Characters per chunk: enough words for most of the sharing, few enough that a chunk's node states and
// products stay a few tens of megabytes.
constexpr std::size_t kChunkCharacters = 1024;
constexpr std::size_t kFewestChunkCharacters = 128;
// Bytes of the suffix states the chunks of one call share: about a thousand suffixes at hidden 256, most of
// what chunks of 1,024 characters have in common.
constexpr std::size_t kSharedSuffixBytes = std::size_t{10} << 20;

// A chunk's buffers, kept across the chunks of one call.
struct Scratch {
    nn::AlignedFloats node_hidden;  // first-layer outputs: prefix nodes, then suffix nodes [nodes, H]
    nn::AlignedFloats node_cell;    // [nodes, padded]
    nn::AlignedFloats node_gates;   // second-layer input products of each node in one direction [nodes, gates]
    nn::AlignedFloats encoded;      // second-layer outputs per character [characters, 2H], forward first
    nn::AlignedFloats gates;        // one step's summed input products [words, gates]
    nn::AlignedFloats cells;        // second-layer cells [words, padded]
    std::vector<const float*> rows;
    std::vector<const float*> inputs;
    std::vector<float*> outs;
    std::vector<float*> cell_rows;

    // Room for a kernel step over n rows.
    void fit_rows(std::size_t n) {
        if (rows.size() >= n) return;
        rows.resize(n);
        inputs.resize(n);
        outs.resize(n);
        cell_rows.resize(n);
    }
};

// The shared suffixes' first-layer states and their second-layer input products in both directions.
struct SharedStates {
    nn::AlignedFloats hidden;  // [shared, H]
    nn::AlignedFloats cell;    // [shared, padded]
    nn::AlignedFloats gates;   // [shared, 2 gates], forward first
};

}  // namespace

struct MorphSegNetwork::State {
    explicit State(const ModelBundle& bundle) : weights(bundle, kWording.missing, float32_only) {}

    // Every tensor the network reads, in the order a missing or misfit one is reported.
    void declare(nn::TensorDeclaration& tensors, const MorphSegNetworkConfig& config);
    // The kernels' recurrent weights, the first layer's input products of every source character and the
    // second layer's input weights in the kernels' gate layout.
    void prepare();
    // A cell of `padded` floats from initial state `state` (0, 1 first layer; 2, 3 second), zero past H.
    void start_cell(float* cell, std::size_t state) const;
    // Direction d of the first layer over `affix`, a depth at a time: node j's state to node_hidden + j * H
    // and node_cell + j * padded; a parent that is a shared node starts from `shared`.
    void first_layer(std::size_t d, const AffixNodes& affix, float* node_hidden, float* node_cell,
                     const SharedStates* shared, Scratch& scratch) const;
    void run_shared(const SharedSuffixes& suffixes, SharedStates& states) const;
    void run_chunk(const std::vector<std::vector<std::int64_t>>& words, const std::size_t* members,
                   std::size_t count, const std::vector<std::size_t>& offsets, const SharedSuffixes& suffixes,
                   const SharedStates& states, std::int64_t* actions, Scratch& scratch) const;

    WeightTable<MorphSegModelError> weights;
    at::Tensor embeddings;
    at::Tensor hidden0;  // [2L, 1, H], the same start for every word
    at::Tensor cell0;
    std::vector<at::Tensor> lstm;  // per layer and direction: w_ih, w_hh, b_ih, b_hh
    nn::Linear reduce;
    nn::Linear classifier;

    std::size_t hidden = 0;
    std::size_t padded = 0;      // H in whole kernel panels
    std::size_t gate_width = 0;  // 4 * padded
    // Per direction, the recurrences of the first and of the second layer.
    std::vector<nn::PackedGates> first;
    std::vector<nn::PackedGates> second;
    nn::AlignedFloats first_gates[2];  // [source ids, gates]: bias + the id's embedding x W_ih, per direction
    // The second layer's input weights of both directions, rows in the kernels' gate layout: the half that
    // reads the forward first-layer state [2 gates, H] with both biases [2 gates], and the backward half.
    at::Tensor from_prefix;
    at::Tensor prefix_bias;
    at::Tensor from_suffix;
};

void MorphSegNetwork::State::declare(nn::TensorDeclaration& tensors, const MorphSegNetworkConfig& config) {
    const std::int64_t e = config.embedding_size;
    const std::int64_t h = config.hidden_size;
    const std::int64_t l = config.num_layers;
    // Each tensor is found and checked whole before the next one is looked for.
    tensors.check_each(true);
    tensors.tensor("embedding.weight", {config.source, e}, embeddings);
    tensors.tensor("encoder.h_0", {2 * l, 1, h}, hidden0);
    tensors.tensor("encoder.c_0", {2 * l, 1, h}, cell0);
    const std::string prefix = "encoder.lstm.";
    declare_bidirectional_lstm(tensors, prefix, l, e, h, lstm);
    reduce.declare(tensors, "encoder.reduce_dim.", h, 2 * h);
    classifier.declare(tensors, "classifier.1.", config.target, h);
}

void MorphSegNetwork::State::prepare() {
    const nn::kernel::Kernels& kernels = nn::kernel::kernels();
    const auto h = static_cast<int>(hidden0.size(2));
    const auto e = static_cast<int>(embeddings.size(1));
    std::vector<at::Tensor> params;
    for (const at::Tensor& p : lstm) params.push_back(p.contiguous());
    const auto data = [](const at::Tensor& t) { return t.data_ptr<float>(); };
    hidden0 = hidden0.contiguous();
    cell0 = cell0.contiguous();
    const at::Tensor table = embeddings.contiguous();
    const auto sources = static_cast<std::size_t>(table.size(0));

    // The steps read no input weights (their input products come from the table and the matrix
    // products): one zero column stands in for them.
    const std::vector<float> no_input(static_cast<std::size_t>(4 * h), 0.0f);
    first.reserve(2);
    second.reserve(2);
    std::vector<const float*> rows(sources);
    std::vector<float*> outs(sources);
    for (std::size_t d = 0; d < 2; ++d) {
        const nn::PackedGates with_input(kernels, data(params[4 * d]), data(params[4 * d + 1]),
                                         data(params[4 * d + 2]), data(params[4 * d + 3]), e, h);
        const auto width = static_cast<std::size_t>(nn::kernel::gate_width(with_input.view()));
        float* out = first_gates[d].reserve(sources * width);
        for (std::size_t i = 0; i < sources; ++i) {
            rows[i] = data(table) + i * static_cast<std::size_t>(e);
            outs[i] = out + i * width;
        }
        kernels.project(with_input.view(), rows.data(), sources, outs.data());
        first.emplace_back(kernels, no_input.data(), data(params[4 * d + 1]), nullptr, nullptr, 1, h);
        second.emplace_back(kernels, no_input.data(), data(params[8 + 4 * d + 1]), nullptr, nullptr, 1, h);
    }
    hidden = static_cast<std::size_t>(h);
    padded = static_cast<std::size_t>(first.front().view().padded);
    gate_width = static_cast<std::size_t>(nn::kernel::gate_width(first.front().view()));
    const auto lanes = static_cast<std::size_t>(first.front().view().lanes);

    // Row (direction, panel, gate, lane) of the kernels' layout is LibTorch's row gate * H + panel * lanes
    // + lane of that direction; rows past H stay zero.
    const auto wide = static_cast<std::int64_t>(2 * gate_width);
    from_prefix = at::zeros({wide, h}, at::kFloat);
    from_suffix = at::zeros({wide, h}, at::kFloat);
    prefix_bias = at::zeros({wide}, at::kFloat);
    for (std::size_t d = 0; d < 2; ++d) {
        const float* w_ih = data(params[8 + 4 * d]);
        const float* b_ih = data(params[8 + 4 * d + 2]);
        const float* b_hh = data(params[8 + 4 * d + 3]);
        for (std::size_t unit = 0; unit < hidden; ++unit) {
            for (std::size_t q = 0; q < 4; ++q) {
                const std::size_t row = q * hidden + unit;
                const std::size_t to = d * gate_width + (unit / lanes * 4 + q) * lanes + unit % lanes;
                std::memcpy(data(from_prefix) + to * hidden, w_ih + row * 2 * hidden, hidden * sizeof(float));
                std::memcpy(data(from_suffix) + to * hidden, w_ih + row * 2 * hidden + hidden, hidden * sizeof(float));
                data(prefix_bias)[to] = b_ih[row] + b_hh[row];
            }
        }
    }
}

MorphSegNetwork::MorphSegNetwork() = default;
MorphSegNetwork::MorphSegNetwork(MorphSegNetwork&&) noexcept = default;
MorphSegNetwork& MorphSegNetwork::operator=(MorphSegNetwork&&) noexcept = default;
MorphSegNetwork::~MorphSegNetwork() = default;

MorphSegNetwork::MorphSegNetwork(const ModelBundle& bundle, const MorphSegNetworkConfig& config)
    : state_(std::make_unique<State>(bundle)) {
    nn::TensorDeclaration tensors(state_->weights.weights(), kWording);
    state_->declare(tensors, config);
    tensors.load();
    state_->prepare();
}

void MorphSegNetwork::State::start_cell(float* cell, std::size_t state) const {
    std::memcpy(cell, cell0.data_ptr<float>() + state * hidden, hidden * sizeof(float));
    std::fill(cell + hidden, cell + padded, 0.0f);
}

void MorphSegNetwork::State::first_layer(std::size_t d, const AffixNodes& affix, float* node_hidden,
                                         float* node_cell, const SharedStates* shared, Scratch& scratch) const {
    const nn::kernel::Kernels& kernels = nn::kernel::kernels();
    const std::size_t H = hidden;
    const std::size_t G = gate_width;
    const float* h0 = hidden0.data_ptr<float>() + d * H;
    std::size_t begin = 0;
    for (const std::size_t end : affix.depth_end) {
        const std::size_t n = end - begin;
        if (n == 0) continue;  // every suffix of this length is shared
        scratch.fit_rows(n);
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t node = begin + j;
            const std::int32_t parent = affix.parent[node];
            float* to = node_cell + node * padded;
            if (parent == -1) {
                scratch.rows[j] = h0;
                start_cell(to, d);
            } else if (is_shared(parent)) {
                const std::size_t from = shared_index(parent);
                scratch.rows[j] = shared->hidden.data() + from * H;
                std::memcpy(to, shared->cell.data() + from * padded, padded * sizeof(float));
            } else {
                const auto from = static_cast<std::size_t>(parent);
                scratch.rows[j] = node_hidden + from * H;
                std::memcpy(to, node_cell + from * padded, padded * sizeof(float));
            }
            scratch.inputs[j] = first_gates[d].data() + static_cast<std::size_t>(affix.character[node]) * G;
            scratch.outs[j] = node_hidden + node * H;
            scratch.cell_rows[j] = to;
        }
        kernels.step(first[d].view(), scratch.rows.data(), scratch.inputs.data(), n, scratch.outs.data(),
                     scratch.cell_rows.data());
        begin = end;
    }
}

void MorphSegNetwork::State::run_shared(const SharedSuffixes& suffixes, SharedStates& states) const {
    const std::size_t count = suffixes.nodes.size();
    Scratch scratch;
    float* node_hidden = states.hidden.reserve(count * hidden);
    first_layer(1, suffixes.nodes, node_hidden, states.cell.reserve(count * padded), nullptr, scratch);
    at::Tensor out = at::from_blob(states.gates.reserve(count * 2 * gate_width),
                                   {static_cast<std::int64_t>(count), static_cast<std::int64_t>(2 * gate_width)},
                                   at::kFloat);
    at::mm_out(out,
               at::from_blob(node_hidden, {static_cast<std::int64_t>(count), static_cast<std::int64_t>(hidden)},
                             at::kFloat),
               from_suffix.t());
}

void MorphSegNetwork::State::run_chunk(const std::vector<std::vector<std::int64_t>>& words,
                                       const std::size_t* members, std::size_t count,
                                       const std::vector<std::size_t>& offsets, const SharedSuffixes& suffixes,
                                       const SharedStates& states, std::int64_t* actions, Scratch& scratch) const {
    const nn::kernel::Kernels& kernels = nn::kernel::kernels();
    const ChunkAffixes affixes = chunk_affixes(words, members, count, &suffixes);
    const std::size_t characters = affixes.prefix_of.size();
    const std::size_t prefixes = affixes.prefixes.size();
    const std::size_t nodes = prefixes + affixes.suffixes.size();
    const std::size_t H = hidden;
    const std::size_t G = gate_width;
    const float* h0 = hidden0.data_ptr<float>();  // state s at h0 + s * H

    float* node_hidden = scratch.node_hidden.reserve(nodes * H);
    float* node_cell = scratch.node_cell.reserve(nodes * padded);
    float* node_gates = scratch.node_gates.reserve(nodes * G);
    float* encoded = scratch.encoded.reserve(characters * 2 * H);
    float* gates = scratch.gates.reserve(count * G);
    float* cells = scratch.cells.reserve(count * padded);
    scratch.fit_rows(count);

    // First layer: the prefixes forward and the suffixes backward, one depth at a time.
    first_layer(0, affixes.prefixes, node_hidden, node_cell, nullptr, scratch);
    first_layer(1, affixes.suffixes, node_hidden + prefixes * H, node_cell + prefixes * padded, &states, scratch);

    const auto rows_of = [&](float* base, std::size_t count, std::size_t width) {
        return at::from_blob(base, {static_cast<std::int64_t>(count), static_cast<std::int64_t>(width)}, at::kFloat);
    };

    // Second layer: every word in lockstep, longest first, each direction from its own end.
    std::vector<std::size_t> start(count + 1, 0);
    for (std::size_t m = 0; m < count; ++m) start[m + 1] = start[m] + words[members[m]].size();
    std::vector<std::size_t> longest(count);
    std::iota(longest.begin(), longest.end(), 0);
    std::stable_sort(longest.begin(), longest.end(), [&](std::size_t a, std::size_t b) {
        return words[members[a]].size() > words[members[b]].size();
    });
    const std::size_t steps = words[members[longest.front()]].size();
    for (std::size_t d = 0; d < 2; ++d) {
        // This direction's input products: a prefix node's from the forward half of the weights (with the
        // biases), a suffix node's from the backward half.
        const auto half = [&](const at::Tensor& weights) {
            return weights.narrow(0, static_cast<std::int64_t>(d * G), static_cast<std::int64_t>(G)).t();
        };
        if (prefixes > 0) {
            at::Tensor out = rows_of(node_gates, prefixes, G);
            at::addmm_out(out, prefix_bias.narrow(0, static_cast<std::int64_t>(d * G), static_cast<std::int64_t>(G)),
                          rows_of(node_hidden, prefixes, H), half(from_prefix));
        }
        if (nodes > prefixes) {
            at::Tensor out = rows_of(node_gates + prefixes * G, nodes - prefixes, G);
            at::mm_out(out, rows_of(node_hidden + prefixes * H, nodes - prefixes, H), half(from_suffix));
        }
        for (std::size_t j = 0; j < count; ++j) start_cell(cells + j * padded, 2 + d);
        std::size_t running = count;
        for (std::size_t s = 0; s < steps; ++s) {
            while (words[members[longest[running - 1]]].size() <= s) --running;
            for (std::size_t j = 0; j < running; ++j) {
                const std::size_t m = longest[j];
                const std::size_t length = words[members[m]].size();
                const std::size_t at = start[m] + (d == 0 ? s : length - 1 - s);
                const float* a = node_gates + static_cast<std::size_t>(affixes.prefix_of[at]) * G;
                const std::int32_t suffix = affixes.suffix_of[at];
                const float* b = is_shared(suffix)
                                     ? states.gates.data() + (shared_index(suffix) * 2 + d) * G
                                     : node_gates + (prefixes + static_cast<std::size_t>(suffix)) * G;
                float* sum = gates + j * G;
                for (std::size_t k = 0; k < G; ++k) sum[k] = a[k] + b[k];
                scratch.rows[j] = s == 0 ? h0 + (2 + d) * H : encoded + (d == 0 ? at - 1 : at + 1) * 2 * H + d * H;
                scratch.inputs[j] = sum;
                scratch.outs[j] = encoded + at * 2 * H + d * H;
                scratch.cell_rows[j] = cells + j * padded;
            }
            kernels.step(second[d].view(), scratch.rows.data(), scratch.inputs.data(), running,
                         scratch.outs.data(), scratch.cell_rows.data());
        }
    }

    const at::Tensor outputs =
        at::from_blob(encoded, {static_cast<std::int64_t>(characters), static_cast<std::int64_t>(2 * H)}, at::kFloat);
    const at::Tensor best = classifier(at::gelu(reduce(outputs), "none")).argmax(1).contiguous();
    const std::int64_t* predicted = best.data_ptr<std::int64_t>();
    for (std::size_t m = 0; m < count; ++m) {
        std::copy(predicted + start[m], predicted + start[m + 1], actions + offsets[members[m]]);
    }
}

std::vector<std::int64_t> MorphSegNetwork::actions(const std::vector<std::vector<std::int64_t>>& words) const {
    std::vector<std::size_t> offsets(words.size() + 1, 0);
    for (std::size_t w = 0; w < words.size(); ++w) offsets[w + 1] = offsets[w] + words[w].size();
    std::vector<std::int64_t> result(offsets.back());
    if (words.empty()) return result;
    nn::InferenceGuard guard;
    // Neighbours in lexicographic order share their prefixes, so chunks cut from it keep them together.
    std::vector<std::size_t> order(words.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return words[a] < words[b]; });
    // With several intra-op threads, chunks run side by side, cut smaller when that gives every thread one.
    const std::size_t threads = static_cast<std::size_t>(std::max(1, at::get_num_threads()));
    const std::size_t budget =
        std::clamp<std::size_t>((offsets.back() + threads - 1) / threads, kFewestChunkCharacters, kChunkCharacters);
    std::vector<std::size_t> bounds{0};
    for (std::size_t end = 0, characters = 0; end < order.size(); ++end) {
        const std::size_t length = words[order[end]].size();
        if (end > bounds.back() && characters + length > budget) {
            bounds.push_back(end);
            characters = 0;
        }
        characters += length;
    }
    bounds.push_back(order.size());
    const auto chunks = static_cast<std::int64_t>(bounds.size() - 1);
    // Suffixes that recur across chunks are run once, before them.
    const std::size_t per_suffix = (state_->hidden + state_->padded + 2 * state_->gate_width) * sizeof(float);
    const SharedSuffixes suffixes = shared_suffixes(words, order, bounds, kSharedSuffixBytes / per_suffix);
    SharedStates states;
    if (suffixes.nodes.size() > 0) state_->run_shared(suffixes, states);
    const auto run = [&](std::int64_t first, std::int64_t last) {
        Scratch scratch;
        for (std::int64_t c = first; c < last; ++c) {
            const std::size_t begin = bounds[static_cast<std::size_t>(c)];
            state_->run_chunk(words, order.data() + begin, bounds[static_cast<std::size_t>(c) + 1] - begin, offsets,
                              suffixes, states, result.data(), scratch);
        }
    };
    if (threads == 1 || chunks == 1) {
        run(0, chunks);
    } else {
        at::parallel_for(0, chunks, 1, [&](std::int64_t first, std::int64_t last) {
            c10::InferenceMode mode;  // per thread
            run(first, last);
        });
    }
    return result;
}

}  // namespace quorvel::detail
