#include "models/charlevel/langid_network.hpp"

#include <ATen/ATen.h>
#include <ATen/Parallel.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

#include "bundle/tensor_view.hpp"
#include "models/charlevel/charlevel_lstm.hpp"
#include "nn/inference_guard.hpp"
#include "nn/linear.hpp"
#include "nn/lstm_fused.hpp"
#include "nn/tensor_declaration.hpp"
#include "quorvel/models.hpp"

namespace quorvel::detail {
namespace {

constexpr ViewPolicy langid_dtypes{"ATen view does not support LangID bundle dtype: ",
                                   kViewFloat32 | kViewFloat64 | kViewFloat16 | kViewBFloat16 | kViewInt64};
const nn::TensorWording kWording{"missing LangID weight: ", "LangID tensor has an unexpected shape: ",
                                 "LangID tensor has an unexpected dtype: "};

// The network computes in float32 whatever floating type the bundle stores: half-precision weights widen
// exactly, and a float32 state or mask never meets a weight of another type.
at::Tensor as_float32(const at::Tensor& weight) {
    const c10::ScalarType type = weight.scalar_type();
    return (at::isFloatingType(type) && type != at::kFloat) ? weight.to(at::kFloat) : weight;
}

}  // namespace

struct LangIDNetwork::State {
    State(const ModelBundle& bundle, const LangIDNetworkConfig& network_config)
        : config(network_config), weights(bundle, kWording.missing, langid_dtypes) {}

    // Every tensor the network reads, in the order a missing or misfit one is reported.
    void declare(nn::TensorDeclaration& tensors, const Unit2Id& character_ids);
    // The kernels' weights, the first layer's input products of every character and the classifier in
    // double precision.
    void prepare();
    // The rows order[begin .. end) of a batch (longest first): each row's tag scores [tags] into scores.
    void run(const std::int64_t* ids, std::int64_t length, const std::int64_t* lengths, const std::size_t* order,
             std::size_t begin, std::size_t end, float* scores) const;

    LangIDNetworkConfig config;
    WeightTable<LangIDModelError> weights;
    at::Tensor embeddings;
    nn::Linear hidden_to_tag;
    std::vector<at::Tensor> lstm;  // per layer and direction: w_ih, w_hh, b_ih, b_hh

    std::size_t hidden = 0;
    std::size_t padded = 0;      // H in whole kernel panels
    std::size_t gate_width = 0;  // 4 * padded
    // Per layer and direction (layer * 2 + direction); the first layer's read no input weights.
    std::vector<nn::PackedGates> gates;
    // A character's first-layer input product depends on the character alone: [ids, gates] per direction,
    // both biases included.
    nn::AlignedFloats first_gates[2];
    std::vector<double> tag_weight;  // [tags, 2H]
    std::vector<double> tag_bias;    // [tags]
};

namespace {

// Scratch of one thread, kept between batches so that a warm batch allocates nothing.
struct Scratch {
    nn::AlignedFloats layer_out[2];  // layer outputs by slot: [rows, steps, 2H]
    nn::AlignedFloats projected[2];  // per direction: [rows, chunk, gates]
    nn::AlignedFloats cells[2];      // per direction: [rows, padded]
    nn::AlignedFloats zeros;         // the zero start state
    std::vector<const float*> rows;
    std::vector<float*> outs;
    std::vector<const float*> h_prev;
    std::vector<const float*> gate_rows;
    std::vector<float*> h_out;
    std::vector<float*> cell_rows;
    std::vector<double> summed;      // one row's outputs summed over its positions [2H]
};

Scratch& scratch() {
    thread_local Scratch space;
    return space;
}

// Steps per chunk of a later layer's input products: both directions' stay within about 512 KiB.
std::size_t chunk_steps(std::size_t rows, std::size_t gate_width) {
    const std::size_t per_step = rows * gate_width * sizeof(float) * 2;
    return std::clamp<std::size_t>((512u << 10) / std::max<std::size_t>(per_step, 1), 1, 64);
}

}  // namespace

void LangIDNetwork::State::declare(nn::TensorDeclaration& tensors, const Unit2Id& character_ids) {
    const std::string embeddings_name = "char_embeds.weight";
    const std::string classifier = "hidden_to_tag.";
    // The embedding and the classifier are each found and checked whole before the next tensor is looked
    // for, and all three before the recurrent weights.
    const bool each = tensors.check_each(true);
    tensors.tensor(embeddings_name, {static_cast<std::int64_t>(character_ids.size()), config.embedding_dim},
                   embeddings);
    // A classifier over no tags has nothing to choose.
    if (config.tags < 1) {
        tensors.require(classifier + "weight");
        tensors.refuse_shape(classifier + "weight");
    }
    hidden_to_tag.declare(tensors, classifier, config.tags, 2 * config.hidden_dim);
    tensors.check_each(each);
    const std::string prefix = "lstm.";
    const std::int64_t h = config.hidden_dim;
    // The kernels size their work in 32-bit counts.
    constexpr std::int64_t kWidest = std::numeric_limits<std::int32_t>::max() / 8;
    if (h > kWidest || config.embedding_dim > kWidest) tensors.refuse_shape(prefix + "weight_ih_l0");
    require_bidirectional_lstm(tensors, prefix, config.num_layers);
    declare_bidirectional_lstm(tensors, prefix, config.num_layers, config.embedding_dim, h, lstm);
    tensors.then([this, &tensors, &character_ids, embeddings_name] {
        // The embedding looks rows up by id.
        if (!ids_fit(character_ids, embeddings.size(0))) tensors.refuse_shape(embeddings_name);
    });
}

void LangIDNetwork::State::prepare() {
    const nn::kernel::Kernels& kernels = nn::kernel::kernels();
    const auto h = static_cast<int>(config.hidden_dim);
    const auto e = static_cast<int>(config.embedding_dim);
    std::vector<at::Tensor> params;
    for (const at::Tensor& p : lstm) params.push_back(p.contiguous());
    const auto data = [](const at::Tensor& t) { return t.data_ptr<float>(); };
    const at::Tensor table = embeddings.contiguous();
    const auto characters = static_cast<std::size_t>(table.size(0));

    // The first layer's steps read no input weights (their input products come from the table): one zero
    // column stands in for them.
    const std::vector<float> no_input(static_cast<std::size_t>(4 * h), 0.0f);
    const auto layers = static_cast<std::size_t>(config.num_layers);
    gates.reserve(2 * layers);
    std::vector<const float*> rows(characters);
    std::vector<float*> outs(characters);
    for (std::size_t d = 0; d < 2; ++d) {
        const nn::PackedGates with_input(kernels, data(params[4 * d]), data(params[4 * d + 1]), data(params[4 * d + 2]),
                                         data(params[4 * d + 3]), e, h);
        const auto width = static_cast<std::size_t>(nn::kernel::gate_width(with_input.view()));
        float* out = first_gates[d].reserve(std::max<std::size_t>(characters, 1) * width);
        for (std::size_t i = 0; i < characters; ++i) {
            rows[i] = data(table) + i * static_cast<std::size_t>(e);
            outs[i] = out + i * width;
        }
        kernels.project(with_input.view(), rows.data(), characters, outs.data());
        gates.emplace_back(kernels, no_input.data(), data(params[4 * d + 1]), nullptr, nullptr, 1, h);
    }
    for (std::size_t layer = 1; layer < layers; ++layer) {
        for (std::size_t d = 0; d < 2; ++d) {
            const std::size_t at = (layer * 2 + d) * 4;
            gates.emplace_back(kernels, data(params[at]), data(params[at + 1]), data(params[at + 2]),
                               data(params[at + 3]), 2 * h, h);
        }
    }
    hidden = static_cast<std::size_t>(h);
    padded = static_cast<std::size_t>(gates.front().view().padded);
    gate_width = static_cast<std::size_t>(nn::kernel::gate_width(gates.front().view()));

    const at::Tensor weight = hidden_to_tag.weight().contiguous();
    const at::Tensor bias = hidden_to_tag.bias().contiguous();
    tag_weight.assign(data(weight), data(weight) + weight.numel());
    tag_bias.assign(data(bias), data(bias) + bias.numel());
    // Only the packed copies are read from here on.
    lstm.clear();
    embeddings = at::Tensor();
    hidden_to_tag = nn::Linear();
}

void LangIDNetwork::State::run(const std::int64_t* ids, std::int64_t length, const std::int64_t* lengths,
                               const std::size_t* order, std::size_t begin, std::size_t end, float* scores) const {
    const nn::kernel::Kernels& k = nn::kernel::kernels();
    Scratch& ws = scratch();
    const std::size_t rows = end - begin;
    const auto steps = static_cast<std::size_t>(length);
    const std::size_t H = hidden;
    const std::size_t G = gate_width;
    const std::size_t width = 2 * H;
    const auto layers = static_cast<std::size_t>(config.num_layers);
    const std::size_t chunk = chunk_steps(rows, G);

    std::vector<std::size_t> span(rows);
    std::vector<std::size_t> batch_row(rows);
    for (std::size_t j = 0; j < rows; ++j) {
        batch_row[j] = order[begin + j];
        span[j] = static_cast<std::size_t>(lengths[batch_row[j]]);
    }
    const std::size_t longest = span.front();

    float* zeros = ws.zeros.reserve(H);
    std::fill(zeros, zeros + H, 0.0f);
    for (std::size_t d = 0; d < 2; ++d) {
        if (layers > 1) ws.projected[d].reserve(rows * chunk * G);
        ws.cells[d].reserve(rows * padded);
    }
    ws.layer_out[0].reserve(rows * steps * width);
    if (layers > 1) ws.layer_out[1].reserve(rows * steps * width);
    ws.rows.resize(rows * chunk);
    ws.outs.resize(rows * chunk);
    ws.h_prev.resize(rows);
    ws.gate_rows.resize(rows);
    ws.h_out.resize(rows);
    ws.cell_rows.resize(rows);

    // Position of step s of slot j in direction d.
    const auto position = [&](std::size_t j, std::size_t s, std::size_t d) { return d == 0 ? s : span[j] - 1 - s; };
    for (std::size_t layer = 0; layer < layers; ++layer) {
        const float* in_base = ws.layer_out[(layer + 1) % 2].data();
        float* out_base = ws.layer_out[layer % 2].data();
        const auto out_row = [&](std::size_t j, std::size_t pos, std::size_t d) {
            return out_base + (j * steps + pos) * width + d * H;
        };
        for (std::size_t d = 0; d < 2; ++d) {
            float* cells = ws.cells[d].data();
            std::fill(cells, cells + rows * padded, 0.0f);
        }
        const auto step = [&](std::size_t s, std::size_t running, std::size_t s0) {
            for (std::size_t d = 0; d < 2; ++d) {
                float* cells = ws.cells[d].data();
                for (std::size_t j = 0; j < running; ++j) {
                    const std::size_t pos = position(j, s, d);
                    ws.h_prev[j] = s == 0 ? zeros : out_row(j, d == 0 ? s - 1 : span[j] - s, d);
                    ws.gate_rows[j] =
                        layer == 0 ? first_gates[d].data() +
                                         static_cast<std::size_t>(ids[batch_row[j] * steps + pos]) * G
                                   : ws.projected[d].data() + (j * chunk + (s - s0)) * G;
                    ws.h_out[j] = out_row(j, pos, d);
                    ws.cell_rows[j] = cells + j * padded;
                }
                k.step(gates[layer * 2 + d].view(), ws.h_prev.data(), ws.gate_rows.data(), running, ws.h_out.data(),
                       ws.cell_rows.data());
            }
        };
        if (layer == 0) {
            std::size_t running = rows;
            for (std::size_t s = 0; s < longest; ++s) {
                while (span[running - 1] <= s) --running;
                step(s, running, 0);
            }
            continue;
        }
        std::size_t active = rows;  // slots still running at the current step (a prefix, longest first)
        for (std::size_t s0 = 0; s0 < longest; s0 += chunk) {
            const std::size_t s1 = std::min(s0 + chunk, longest);
            while (span[active - 1] <= s0) --active;
            for (std::size_t d = 0; d < 2; ++d) {
                std::size_t n = 0;
                float* projected = ws.projected[d].data();
                for (std::size_t j = 0; j < active; ++j) {
                    for (std::size_t s = s0; s < std::min(s1, span[j]); ++s) {
                        ws.rows[n] = in_base + (j * steps + position(j, s, d)) * width;
                        ws.outs[n] = projected + (j * chunk + (s - s0)) * G;
                        ++n;
                    }
                }
                k.project(gates[layer * 2 + d].view(), ws.rows.data(), n, ws.outs.data());
            }
            std::size_t running = active;
            for (std::size_t s = s0; s < s1; ++s) {
                while (span[running - 1] <= s) --running;
                step(s, running, s0);
            }
        }
    }

    // With no non-linearity between the top layer and the classifier, the scores summed over a row's
    // positions are the classifier applied to its summed outputs, plus its length times the bias; summed in
    // double, so that the order of the sum changes nothing a float holds.
    const float* top = ws.layer_out[(layers - 1) % 2].data();
    const auto tags = static_cast<std::size_t>(config.tags);
    ws.summed.resize(width);
    for (std::size_t j = 0; j < rows; ++j) {
        std::fill(ws.summed.begin(), ws.summed.end(), 0.0);
        for (std::size_t pos = 0; pos < span[j]; ++pos) {
            const float* row = top + (j * steps + pos) * width;
            for (std::size_t c = 0; c < width; ++c) ws.summed[c] += row[c];
        }
        float* out = scores + batch_row[j] * tags;
        for (std::size_t t = 0; t < tags; ++t) {
            const double* w = tag_weight.data() + t * width;
            double sum = static_cast<double>(span[j]) * tag_bias[t];
            for (std::size_t c = 0; c < width; ++c) sum += w[c] * ws.summed[c];
            out[t] = static_cast<float>(sum);
        }
    }
}

LangIDNetwork::LangIDNetwork() = default;
LangIDNetwork::LangIDNetwork(LangIDNetwork&&) noexcept = default;
LangIDNetwork& LangIDNetwork::operator=(LangIDNetwork&&) noexcept = default;
LangIDNetwork::~LangIDNetwork() = default;

LangIDNetwork::LangIDNetwork(const ModelBundle& bundle, const LangIDNetworkConfig& config,
                             const Unit2Id& character_ids)
    : state_(std::make_unique<State>(bundle, config)) {
    const std::unordered_map<std::string, at::Tensor>& table = state_->weights.weights();
    // The declaration sees every weight as the network computes it.
    nn::TensorDeclaration tensors(
        [&table](const std::string& name) {
            const auto found = table.find(name);
            return found == table.end() ? at::Tensor() : as_float32(found->second);
        },
        kWording);
    state_->declare(tensors, character_ids);
    tensors.load();
    state_->prepare();
}

std::vector<std::int64_t> LangIDNetwork::predict(const std::int64_t* ids, std::int64_t rows, std::int64_t length,
                                                 const std::int64_t* lengths, const float* mask) const {
    nn::InferenceGuard guard;
    const State& s = *state_;
    std::vector<std::int64_t> result;
    if (rows == 0) return result;
    // Longest first, equal lengths in batch order: the rows still running at a step are a prefix.
    std::vector<std::size_t> order(static_cast<std::size_t>(rows));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lengths[a] > lengths[b]; });
    at::Tensor scores = at::empty({rows, s.config.tags}, at::kFloat);
    float* out = scores.data_ptr<float>();
    // Rows are independent, so threads take whole groups of them; with one intra-op thread everything runs
    // here in one lockstep batch.
    constexpr std::int64_t min_rows = 8;
    const std::int64_t groups = std::min<std::int64_t>(at::get_num_threads(), rows / min_rows);
    if (groups <= 1) {
        s.run(ids, length, lengths, order.data(), 0, order.size(), out);
    } else {
        // Group g takes every groups-th row, so that each group's rows are still longest first and the
        // groups' work is alike.
        std::vector<std::size_t> dealt;
        std::vector<std::size_t> bounds{0};
        for (std::int64_t g = 0; g < groups; ++g) {
            for (std::size_t j = static_cast<std::size_t>(g); j < order.size(); j += static_cast<std::size_t>(groups)) {
                dealt.push_back(order[j]);
            }
            bounds.push_back(dealt.size());
        }
        at::parallel_for(0, groups, 1, [&](std::int64_t first, std::int64_t last) {
            c10::InferenceMode mode;  // per thread
            for (std::int64_t g = first; g < last; ++g) {
                s.run(ids, length, lengths, dealt.data(), bounds[static_cast<std::size_t>(g)],
                      bounds[static_cast<std::size_t>(g) + 1], out);
            }
        });
    }
    if (mask != nullptr) scores = scores + at::from_blob(const_cast<float*>(mask), {s.config.tags}, at::kFloat);
    const at::Tensor best = scores.argmax(1).contiguous();
    const std::int64_t* data = best.data_ptr<std::int64_t>();
    return std::vector<std::int64_t>(data, data + rows);
}

}  // namespace quorvel::detail
