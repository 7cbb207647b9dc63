/*
 * Runs an LSTM over bundle weights through one of two paths. One path is fused float32 CPU kernels
 * built once from a packed copy of the weights; the other is LibTorch's at::lstm, packed when a
 * batch has padding. declare() binds every weight by name and shape and queues a step that, once
 * the tensors are loaded, settles an open input width and builds the fused kernels. run_on,
 * run_table and run_kept each prepare the calling thread, check their input and lengths, and then
 * pick a path. run_table reads first-layer gates that project_table computed per table row, and
 * run_kept writes only chosen steps into a compact output.
 */
#include "nn/lstm.hpp"

#include <ATen/ATen.h>
#include <ATen/Parallel.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "bundle/mapped_pages.hpp"
#include "nn/inference_guard.hpp"
#include "nn/lstm_fused.hpp"

namespace quorvel::nn {

std::vector<std::string> Lstm::without_biases(const std::vector<std::string>& names) {
    // Drops every name containing "bias_", for configurations without biases, so that no bias
    // tensor is declared or passed to at::lstm.
    std::vector<std::string> kept;
    for (const std::string& name : names) {
        if (name.find("bias_") == std::string::npos) kept.push_back(name);
    }
    return kept;
}

void Lstm::prepare_fused() {
    // The fused kernels need every parameter as float32 on the CPU; otherwise fused_ stays null
    // and every run takes LibTorch's path.
    const bool float32 = std::all_of(params_.begin(), params_.end(), [](const at::Tensor& p) {
        return p.scalar_type() == at::kFloat && p.device().is_cpu();
    });
    if (float32) {
        std::vector<at::Tensor> dense;
        std::vector<const float*> pointers;
        for (const at::Tensor& p : params_) {
            // `dense` keeps each contiguous tensor alive, so the pointers collected here stay
            // valid while FusedLstm copies from them.
            dense.push_back(p.contiguous());
            pointers.push_back(dense.back().data_ptr<float>());
        }
        fused_ = std::make_shared<const FusedLstm>(kernel::kernels(), pointers, static_cast<int>(config_.input_size),
                                                   static_cast<int>(config_.hidden_size),
                                                   static_cast<int>(config_.layers), config_.bidirectional,
                                                   config_.biases);
        // The fused kernels read their packed copy only: the bundle's pages of these weights can go.
        for (const at::Tensor& p : dense) detail::release_mapped_pages(p.data_ptr(), p.nbytes());
    }
}

void Lstm::declare(TensorDeclaration& tensors, const std::string& prefix, const LstmConfig& config,
                   std::string_view input_message) {
    // A positive input_size is a fixed width refused with input_message; 0 accepts any width of at
    // least 1, settled after loading.
    declare(tensors, prefix, config,
            config.input_size > 0 ? Dim(config.input_size, input_message) : Dim::at_least(1));
}

void Lstm::declare(TensorDeclaration& tensors, const std::string& prefix, const LstmConfig& config, Dim input) {
    config_ = config;
    const std::int64_t directions = config.bidirectional ? 2 : 1;
    const std::string first = prefix + "weight_ih_l0";
    // The kernels size their work in 32-bit counts, and the shapes below must not overflow.
    constexpr std::int64_t kWidest = std::numeric_limits<std::int32_t>::max() / 8;
    // Bad configurations are refused under the name of the first layer's input weight.
    if (config.layers < 1 || config.hidden_size < 1 || config.input_size < 0 || config.hidden_size > kWidest ||
        config.input_size > kWidest) {
        tensors.refuse_shape(first);
    }
    // Every layer's input weight is required by name, so a bundle with fewer layers fails on the
    // missing layer.
    for (std::int64_t layer = 0; layer < config.layers; ++layer) {
        tensors.require(prefix + "weight_ih_l" + std::to_string(layer));
    }
    std::vector<std::string> names = detail::lstm_weight_names(prefix, config.layers, config.bidirectional);
    // Names come per layer and per direction in groups of per_direction: input weight, hidden
    // weight, then the two biases when present; the index arithmetic below relies on that order.
    if (!config.biases) names = without_biases(names);
    const std::int64_t per_direction = config.biases ? 4 : 2;
    const std::int64_t gates = 4 * config.hidden_size;
    params_.assign(names.size(), at::Tensor());
    for (std::size_t index = 0; index < names.size(); ++index) {
        // Bidirectional with biases gives 8 names per layer: index 9 is layer 1, part 1, a hidden
        // weight [4H, H]; index 12 is layer 1, part 0, an input weight.
        const std::int64_t layer = static_cast<std::int64_t>(index) / (directions * per_direction);
        const std::int64_t part = static_cast<std::int64_t>(index) % per_direction;
        Shape shape;
        if (part == 0) {
            // Layers after the first read both directions' outputs, directions * hidden wide; only
            // the first layer takes the declared input width.
            shape = {gates, layer > 0 ? Dim(directions * config.hidden_size) : input};
        } else if (part == 1) {
            shape = {gates, config.hidden_size};
        } else {
            shape = {gates};
        }
        tensors.tensor(names[index], std::move(shape), params_[index]);
    }
    // Kept for the run entry points, which throw it when an input's last dimension differs from
    // input_size.
    input_error_ = tensors.wording().shape + "'" + first + "'";
    // Index per_direction is the first layer's reverse-direction input weight, whose width was
    // left as open as the forward one's.
    std::string reverse = config.bidirectional ? names[static_cast<std::size_t>(per_direction)] : std::string();
    // `tensors` is captured by reference, so the declaration must still exist when this step runs.
    tensors.then([this, &tensors, first, reverse = std::move(reverse)] {
        if (config_.input_size == 0) {
            // The open width is taken from the loaded forward weight, then held to the same limit
            // and matched by the reverse weight, which was declared independently.
            config_.input_size = params_.front().size(1);
            if (config_.input_size > kWidest) tensors.refuse_shape(first);
            if (!reverse.empty() && params_[static_cast<std::size_t>(config_.biases ? 4 : 2)].size(1) != config_.input_size) {
                tensors.refuse_shape(reverse);
            }
        }
        // Only now is input_size final, and the fused kernels are built with it.
        prepare_fused();
    });
}

namespace {

// Empty lengths mean every sequence runs all steps; otherwise there is one length per batch row,
// each within [1, steps], so no sequence is empty.
void check_lengths(at::IntArrayRef lengths, const at::Tensor& input) {
    const std::int64_t steps = input.size(1);
    if (!lengths.empty()) {
        if (static_cast<std::int64_t>(lengths.size()) != input.size(0)) {
            throw std::invalid_argument("LSTM lengths must give one length per sequence");
        }
        for (const std::int64_t n : lengths) {
            if (n < 1 || n > steps) throw std::invalid_argument("LSTM sequence lengths must be within 1 and the step count");
        }
    }
}

}  // namespace

LstmTable Lstm::project_table(const at::Tensor& table) const {
    LstmTable projected;
    // Without fused kernels, or for a table that is not float32 on the CPU, the result is an empty
    // table, which table_ids later refuses.
    if (fused_ == nullptr || table.scalar_type() != at::kFloat || !table.device().is_cpu()) return projected;
    if (table.dim() != 2 || table.size(1) != config_.input_size) throw std::logic_error(input_error_);
    const at::Tensor rows = table.contiguous();
    // The first layer's input gates are computed once per table row, so a run indexes them by row
    // id instead of multiplying each step's input.
    projected.gates = fused_->project_first(rows.data_ptr<float>(), static_cast<std::size_t>(rows.size(0)));
    projected.rows = rows.size(0);
    return projected;
}

at::Tensor Lstm::table_ids(const LstmTable& table, const at::Tensor& rows) const {
    if (fused_ == nullptr || table.empty() || rows.dim() != 2 || rows.scalar_type() != at::kLong) {
        throw std::logic_error("an LSTM table run needs the fused kernels' table and row ids [B, T]");
    }
    at::Tensor ids = rows.contiguous();
    const std::int64_t* id = ids.data_ptr<std::int64_t>();
    // Every id is checked against the table's row count before the kernels read gates by id.
    if (std::any_of(id, id + ids.numel(), [&](std::int64_t r) { return r < 0 || r >= table.rows; })) {
        throw std::logic_error("an LSTM table run got a row id outside its table");
    }
    return ids;
}

LstmOutput Lstm::run_table(const LstmTable& table, const at::Tensor& rows, at::IntArrayRef lengths) const {
    prepare_inference_thread();
    const at::Tensor ids = table_ids(table, rows);
    // Here the step count comes from the ids, [B, T].
    check_lengths(lengths, ids);
    // No initial states are given, so run_fused passes null state pointers to the kernels.
    return run_fused(ids, lengths, {}, {}, &table);
}

LstmOutput Lstm::run_on(LstmPath path, const at::Tensor& input, at::IntArrayRef lengths, const at::Tensor& hidden0,
                        const at::Tensor& cell0) const {
    prepare_inference_thread();
    // Input must be [B, T, input_size]; the error names the first layer's input weight.
    if (input.dim() != 3 || input.size(2) != config_.input_size) throw std::logic_error(input_error_);
    check_lengths(lengths, input);
    // Fused only when asked for and when input and initial states are float32 on the CPU;
    // otherwise LibTorch runs it.
    const bool fused = path == LstmPath::fused && fused_applies(input, hidden0, cell0);
    return fused ? run_fused(input, lengths, hidden0, cell0) : run_library(input, lengths, hidden0, cell0);
}

bool Lstm::fused_applies(const at::Tensor& input, const at::Tensor& hidden0, const at::Tensor& cell0) const {
    return fused_ != nullptr && input.scalar_type() == at::kFloat && input.device().is_cpu() &&
           (!hidden0.defined() || hidden0.scalar_type() == at::kFloat) &&
           (!cell0.defined() || cell0.scalar_type() == at::kFloat);
}

at::Tensor Lstm::run_kept(const at::Tensor& input, at::IntArrayRef lengths, const at::Tensor& hidden0,
                          const at::Tensor& cell0, const std::vector<std::int64_t>& kept_rows,
                          std::int64_t kept, const LstmTable* table) const {
    prepare_inference_thread();
    const at::Tensor ids = table != nullptr ? table_ids(*table, input) : at::Tensor();
    if (table == nullptr && (input.dim() != 3 || input.size(2) != config_.input_size)) {
        throw std::logic_error(input_error_);
    }
    check_lengths(lengths, input);
    const std::int64_t batch = input.size(0);
    const std::int64_t steps = input.size(1);
    // Every kept row is written exactly once by a step that runs, so the result holds no unset memory.
    std::vector<char> given(static_cast<std::size_t>(std::max<std::int64_t>(kept, 0)), 0);
    // kept_rows has one entry per [b, t] cell, with -1 for a step not kept. With B 2, T 3, lengths
    // {3, 1}, entries {0, 1, 2, 3, -1, -1} and kept 4 pass; a 4 at b 1, t 1 fails because t is not
    // below that sequence's length.
    bool sound = kept >= 0 && static_cast<std::int64_t>(kept_rows.size()) == batch * steps;
    for (std::int64_t b = 0; sound && b < batch; ++b) {
        const std::int64_t length = lengths.empty() ? steps : lengths[static_cast<std::size_t>(b)];
        for (std::int64_t t = 0; sound && t < steps; ++t) {
            const std::int64_t row = kept_rows[static_cast<std::size_t>(b * steps + t)];
            if (row == -1) continue;
            // A kept row must lie in [0, kept), fall on a step its sequence runs, and appear only
            // once.
            sound = row >= 0 && row < kept && t < length && given[static_cast<std::size_t>(row)] == 0;
            if (sound) given[static_cast<std::size_t>(row)] = 1;
        }
    }
    // Every row below kept must also be named, so kept_rows maps exactly kept distinct running
    // steps.
    sound = sound && std::all_of(given.begin(), given.end(), [](char g) { return g != 0; });
    if (!sound) throw std::logic_error("an LSTM run's kept rows must each be one running step");
    // A table run always takes the fused kernels, so its initial states must be float32.
    if (table != nullptr) {
        if ((hidden0.defined() && hidden0.scalar_type() != at::kFloat) ||
            (cell0.defined() && cell0.scalar_type() != at::kFloat)) {
            throw std::logic_error("an LSTM table run takes float32 initial states");
        }
        return run_fused(ids, lengths, hidden0, cell0, table, kept_rows.data(), kept).output;
    }
    if (fused_applies(input, hidden0, cell0)) {
        return run_fused(input, lengths, hidden0, cell0, nullptr, kept_rows.data(), kept).output;
    }
    // For LibTorch's path, steps_of[r] is the flat grid index of kept row r; in the example above
    // it is {0, 1, 2, 3}.
    std::vector<std::int64_t> steps_of(static_cast<std::size_t>(kept));
    for (std::size_t i = 0; i < kept_rows.size(); ++i) {
        if (kept_rows[i] >= 0) steps_of[static_cast<std::size_t>(kept_rows[i])] = static_cast<std::int64_t>(i);
    }
    const at::Tensor output = run_library(input, lengths, hidden0, cell0).output;
    // Flattened to [B * T, out], where index b * T + t picks step t of sequence b, giving [kept,
    // out] in kept-row order.
    return output.reshape({batch * steps, output_size()}).index_select(0, at::tensor(steps_of, at::kLong));
}

LstmOutput Lstm::run_fused(const at::Tensor& input, at::IntArrayRef lengths, const at::Tensor& hidden0,
                           const at::Tensor& cell0, const LstmTable* table, const std::int64_t* kept_rows,
                           std::int64_t kept) const {
    const std::int64_t batch = input.size(0);
    const std::int64_t steps = input.size(1);
    const std::int64_t states = config_.layers * directions();
    const at::Tensor x = input.contiguous();
    const at::Tensor h0 = hidden0.defined() ? hidden0.contiguous() : at::Tensor();
    const at::Tensor c0 = cell0.defined() ? cell0.contiguous() : at::Tensor();
    const auto state_shape = std::vector<std::int64_t>{states, batch, config_.hidden_size};
    // Initial states must be exactly [layers * directions, batch, hidden], with no broadcasting,
    // since the kernels read raw pointers.
    if ((h0.defined() && h0.sizes() != at::IntArrayRef(state_shape)) ||
        (c0.defined() && c0.sizes() != at::IntArrayRef(state_shape))) {
        throw std::invalid_argument("LSTM initial states must be [layers * directions, batch, hidden]");
    }
    const at::TensorOptions floats = x.options().dtype(at::kFloat);
    // The output is either compact [kept, out] or the full [B, T, out] grid, left for the kernels
    // to fill.
    LstmOutput result{kept_rows != nullptr ? at::empty({kept, output_size()}, floats)
                                           : at::empty({batch, steps, output_size()}, floats),
                      at::empty(state_shape, floats), at::empty(state_shape, floats)};
    // With no batch or no steps nothing runs and the output has no elements, but the final states
    // have entries, so they are zeroed.
    if (batch == 0 || steps == 0) {
        result.hidden.zero_();
        result.cell.zero_();
        return result;
    }

    // Longest first, equal lengths in batch order.
    std::vector<std::size_t> order(static_cast<std::size_t>(batch));
    std::iota(order.begin(), order.end(), 0);
    // Without lengths every sequence runs all steps, so batch order already counts as longest
    // first.
    if (!lengths.empty()) {
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return lengths[a] > lengths[b]; });
    }
    FusedRun run;
    // A table run gives the kernels precomputed gate rows and per-cell row ids, read from the
    // contiguous long ids, in place of float input.
    if (table != nullptr) {
        run.first_gates = table->gates.data();
        run.input_ids = x.data_ptr<std::int64_t>();
    } else {
        run.input = x.data_ptr<float>();
    }
    run.batch = static_cast<std::size_t>(batch);
    run.steps = static_cast<std::size_t>(steps);
    run.lengths = lengths.empty() ? nullptr : lengths.data();
    run.hidden0 = h0.defined() ? h0.data_ptr<float>() : nullptr;
    run.cell0 = c0.defined() ? c0.data_ptr<float>() : nullptr;
    run.output = result.output.data_ptr<float>();
    run.hidden_n = result.hidden.data_ptr<float>();
    run.cell_n = result.cell.data_ptr<float>();
    run.kept_rows = kept_rows;

    // Sequences are independent through every layer, so threads take whole groups of them; with one
    // intra-op thread everything runs here in one lockstep batch.
    const std::int64_t threads = at::get_num_threads();
    constexpr std::int64_t min_rows = 8;
    // At most one group per intra-op thread, and groups only when each holds at least 8 sequences:
    // 4 threads and batch 20 give min(4, 2) = 2 groups, while batch 15 gives 1 and runs here.
    const std::int64_t groups = std::min<std::int64_t>(threads, batch / min_rows);
    if (groups <= 1) {
        fused_->run(run, order.data(), 0, order.size());
    } else {
        at::parallel_for(0, groups, 1, [&](std::int64_t first, std::int64_t last) {
            for (std::int64_t g = first; g < last; ++g) {
                // Interleaved, so that every group gets long and short sequences alike.
                std::vector<std::size_t> mine;
                // Group g takes sorted positions g, g + groups, and so on: with 2 groups and batch
                // 5, group 0 gets order[0], order[2] and order[4], and group 1 gets order[1] and
                // order[3].
                for (std::int64_t k = g; k < batch; k += groups) mine.push_back(order[static_cast<std::size_t>(k)]);
                fused_->run(run, mine.data(), 0, mine.size());
            }
        });
    }
    return result;
}

LstmOutput Lstm::run_library(const at::Tensor& input, at::IntArrayRef lengths, const at::Tensor& hidden0,
                             const at::Tensor& cell0) const {
    const std::int64_t batch = input.size(0);
    const std::int64_t steps = input.size(1);
    const std::int64_t states = config_.layers * directions();
    const auto options = params_.front().options();
    // Undefined initial states become zeros with the parameters' dtype and device.
    at::Tensor hidden = hidden0.defined() ? hidden0 : at::zeros({states, batch, config_.hidden_size}, options);
    at::Tensor cell = cell0.defined() ? cell0 : at::zeros({states, batch, config_.hidden_size}, options);

    // Packing is needed only when some sequence is shorter than the step count; no lengths, or all
    // full, run unpacked.
    const bool packed = !lengths.empty() &&
                        std::any_of(lengths.begin(), lengths.end(), [&](std::int64_t n) { return n != steps; });
    if (!packed) {
        // No dropout, not training, and batch_first, so input and output are [B, T, ...].
        auto result = at::lstm(input, {hidden, cell}, params_, config_.biases, config_.layers, 0.0, false,
                               config_.bidirectional, true);
        return {std::get<0>(result), std::get<1>(result), std::get<2>(result)};
    }

    // Packing needs non-increasing lengths: sort stably when the caller's order is not, and undo it after.
    const bool sorted = std::is_sorted(lengths.begin(), lengths.end(), std::greater<>());
    at::Tensor sequences = input;
    at::Tensor order;
    at::Tensor sorted_lengths;
    if (sorted) {
        sorted_lengths = at::tensor(lengths, at::kLong);
    } else {
        std::vector<std::int64_t> positions(static_cast<std::size_t>(batch));
        std::iota(positions.begin(), positions.end(), 0);
        std::stable_sort(positions.begin(), positions.end(),
                         [&](std::int64_t a, std::int64_t b) { return lengths[a] > lengths[b]; });
        std::vector<std::int64_t> ordered(positions.size());
        for (std::size_t i = 0; i < positions.size(); ++i) ordered[i] = lengths[positions[i]];
        order = at::tensor(positions, at::kLong);
        sorted_lengths = at::tensor(ordered, at::kLong);
        // Input rows and the initial states' batch dimension 1 are reordered together, so each
        // sequence keeps its own states.
        sequences = input.index_select(0, order);
        hidden = hidden.index_select(1, order);
        cell = cell.index_select(1, order);
    }
    // enforce_sorted is true, which is why the lengths must be non-increasing by this point.
    const auto pack = at::_pack_padded_sequence(sequences, sorted_lengths, true);
    auto result = at::lstm(std::get<0>(pack), std::get<1>(pack), {hidden, cell}, params_, config_.biases,
                           config_.layers, 0.0, false, config_.bidirectional);
    at::Tensor output =
        std::get<0>(at::_pad_packed_sequence(std::get<0>(result), std::get<1>(pack), true, 0.0, steps));
    at::Tensor hidden_n = std::get<1>(result);
    at::Tensor cell_n = std::get<2>(result);
    if (!sorted) {
        // argsort of the permutation inverts it: order {2, 0, 1} gives {1, 2, 0}, so output row 0
        // is sorted row 1, which was input row 0.
        const at::Tensor inverse = at::argsort(order);
        output = output.index_select(0, inverse);
        hidden_n = hidden_n.index_select(1, inverse);
        cell_n = cell_n.index_select(1, inverse);
    }
    return {output, hidden_n, cell_n};
}

}  // namespace quorvel::nn
