/*
 * Packs LSTM weights into lane-interleaved panels and runs whole multi-layer, uni- or
 * bidirectional sequences over raw float32 buffers with the fused kernels. PackedGates lays out
 * the weights and summed biases of one layer and direction. FusedLstm holds one PackedGates per
 * layer and direction, in LibTorch's order, and drives them in run. Each chunk of steps has its
 * inputs projected in one kernel call, and then every still-running row is stepped together.
 * Scratch lives in a per-thread Workspace that WorkspaceLease lends to each run. The rows passed
 * to run must come longest first.
 */
#include "nn/lstm_fused.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace quorvel::nn {

void AlignedFloats::Free::operator()(float* p) const noexcept { std::free(p); }

AlignedFloats::AlignedFloats(std::size_t count) { reserve(count); }

float* AlignedFloats::reserve(std::size_t count) {
    // The buffer never shrinks. Growing it frees the old block, so its contents are not kept.
    if (count <= size_ && data_) return data_.get();
    // aligned_alloc needs a size that is a multiple of the alignment. For example, count 20 is 80
    // bytes, which rounds to 128, so size_ becomes 32 floats. A count of 0 still allocates one
    // line.
    const std::size_t bytes = ((std::max<std::size_t>(count, 1) * sizeof(float) + 63) / 64) * 64;
    void* p = std::aligned_alloc(64, bytes);
    if (p == nullptr) throw std::bad_alloc();
    data_.reset(static_cast<float*>(p));
    size_ = bytes / sizeof(float);
    return data_.get();
}

PackedGates::PackedGates(const kernel::Kernels& kernels, const float* w_ih, const float* w_hh, const float* b_ih,
                         const float* b_hh, int input, int hidden) {
    const int lanes = kernels.lanes;
    // Hidden units are padded to whole panels of lanes. For example, hidden 100 with 16 lanes
    // gives padded 112 and 7 panels.
    const int padded = (hidden + lanes - 1) / lanes * lanes;
    const int panels = padded / lanes;
    const std::size_t input_floats = static_cast<std::size_t>(panels) * input * 4 * lanes;
    const std::size_t recurrent_floats = static_cast<std::size_t>(panels) * hidden * 4 * lanes;
    const std::size_t bias_floats = static_cast<std::size_t>(panels) * 4 * lanes;
    // Each part starts on a cache line.
    auto rounded = [](std::size_t n) { return (n + 15) / 16 * 16; };
    float* base = storage_.reserve(rounded(input_floats) + rounded(recurrent_floats) + bias_floats);
    float* wi = base;
    float* wh = wi + rounded(input_floats);
    float* bias = wh + rounded(recurrent_floats);

    // Panel p, inner index k, gate q, lane l holds weight row q * H + p * lanes + l (zero past H).
    auto pack = [&](float* out, const float* w, int width) {
        // For one inner index k, the four gates of a panel's lanes lie in 4 * lanes consecutive
        // floats. With hidden 10 and 8 lanes, panel 1's lanes 2 to 7 would be units 10 to 15, so
        // they are stored as zero.
        for (int p = 0; p < panels; ++p) {
            for (int k = 0; k < width; ++k) {
                for (int q = 0; q < 4; ++q) {
                    for (int l = 0; l < lanes; ++l) {
                        const int unit = p * lanes + l;
                        *out++ = unit < hidden ? w[(static_cast<std::size_t>(q) * hidden + unit) * width + k] : 0.0f;
                    }
                }
            }
        }
    };
    pack(wi, w_ih, input);
    pack(wh, w_hh, hidden);
    // The two biases are summed once, so a step adds a single bias. Without biases (null pointers)
    // the sum is zero.
    for (int p = 0; p < panels; ++p) {
        for (int q = 0; q < 4; ++q) {
            for (int l = 0; l < lanes; ++l) {
                const int unit = p * lanes + l;
                const std::size_t row = static_cast<std::size_t>(q) * hidden + unit;
                float sum = 0.0f;
                if (unit < hidden) {
                    if (b_ih != nullptr) sum += b_ih[row];
                    if (b_hh != nullptr) sum += b_hh[row];
                }
                *bias++ = sum;
            }
        }
    }
    view_.input = input;
    view_.hidden = hidden;
    view_.padded = padded;
    view_.lanes = lanes;
    view_.input_weights = wi;
    view_.recurrent_weights = wh;
    // This is the start of the bias part; the local bias pointer has been advanced past its end.
    view_.bias = base + rounded(input_floats) + rounded(recurrent_floats);
}

FusedLstm::FusedLstm(const kernel::Kernels& kernels, const std::vector<const float*>& params, int input_size,
                     int hidden_size, int layers, bool bidirectional, bool biases)
    : kernels_(&kernels),
      input_size_(input_size),
      hidden_(hidden_size),
      layers_(layers),
      directions_(bidirectional ? 2 : 1) {
    // Each layer and direction owns 2 params, or 4 with biases. With biases and two directions,
    // layer 1's backward weights start at (1 * 2 + 1) * 4 = 12.
    const std::size_t per = biases ? 4 : 2;
    gates_.reserve(static_cast<std::size_t>(layers * directions_));
    for (int layer = 0; layer < layers; ++layer) {
        // Layers after the first read both directions' outputs side by side, so their input is D *
        // H wide.
        const int input = layer == 0 ? input_size : directions_ * hidden_size;
        for (int direction = 0; direction < directions_; ++direction) {
            const std::size_t at = static_cast<std::size_t>(layer * directions_ + direction) * per;
            gates_.emplace_back(kernels, params[at], params[at + 1], biases ? params[at + 2] : nullptr,
                                biases ? params[at + 3] : nullptr, input, hidden_size);
        }
    }
}

namespace {

// Scratch of one thread, kept between runs so that the many small runs (a word's characters, a short
// paragraph) allocate nothing once warm. A run that needed more than kKeptWorkspaceBytes (a tagger's or
// parser's batch of many sentences) gives it back: kept, every thread would hold its largest run's scratch
// while it works on other stages, about 2.6 MB each in a tagger and parser pipeline.
constexpr std::size_t kKeptWorkspaceBytes = std::size_t{1} << 20;

struct Workspace {
    AlignedFloats layer_out[2];  // intermediate layers' outputs, by slot: [rows, steps, directions * H]
    AlignedFloats projected[2];  // per direction: [rows, chunk, gate width]
    AlignedFloats cells[2];      // per direction: [rows, padded]
    AlignedFloats zeros;         // a zero hidden state
    AlignedFloats unkept;        // the top layer's steps not kept: [rows, directions, 2 (step parity), H]
    std::vector<const float*> rows;
    std::vector<float*> outs;
    std::vector<const float*> h_prev;
    std::vector<const float*> gate_rows;
    std::vector<float*> h_out;
    std::vector<float*> cell_rows;

    // Counts only the float buffers; the pointer vectors are not included.
    std::size_t bytes() const {
        std::size_t floats = zeros.size() + unkept.size();
        for (int i = 0; i < 2; ++i) floats += layer_out[i].size() + projected[i].size() + cells[i].size();
        return floats * sizeof(float);
    }
};

// Lends the thread's workspace to one run and, when the run leaves (returning or throwing), frees it if it
// grew past what is kept.
class WorkspaceLease {
public:
    WorkspaceLease() : space_(workspace()) {}
    ~WorkspaceLease() {
        // Assigning a fresh Workspace frees every buffer, and the thread's next run reallocates
        // what it needs.
        if (space_.bytes() > kKeptWorkspaceBytes) space_ = Workspace();
    }
    WorkspaceLease(const WorkspaceLease&) = delete;
    WorkspaceLease& operator=(const WorkspaceLease&) = delete;
    Workspace& operator*() const { return space_; }

private:
    static Workspace& workspace() {
        thread_local Workspace space;
        return space;
    }
    Workspace& space_;
};

// Steps per chunk: the chunk's projected gates of both directions stay within about 512 KiB.
std::size_t chunk_steps(std::size_t rows, int gate_width, int directions) {
    // For example, 32 rows, gate width 512 and two directions need 131072 bytes per step, which
    // gives 4 steps per chunk. Small runs are capped at 64 steps, and a huge row gets at least 1.
    const std::size_t per_step = rows * static_cast<std::size_t>(gate_width) * sizeof(float) * directions;
    return std::clamp<std::size_t>((512u << 10) / std::max<std::size_t>(per_step, 1), 1, 64);
}

}  // namespace

std::vector<float> FusedLstm::project_first(const float* rows, std::size_t count) const {
    const auto D = static_cast<std::size_t>(directions_);
    const auto gate_width = static_cast<std::size_t>(kernel::gate_width(gates_.front().view()));
    // The layout is [count, D, gate width], so run finds row id's gates for direction d at (id * D
    // + d) * gate_width.
    std::vector<float> table(count * D * gate_width);
    std::vector<const float*> in(count);
    std::vector<float*> out(count);
    for (std::size_t r = 0; r < count; ++r) in[r] = rows + r * static_cast<std::size_t>(input_size_);
    for (std::size_t d = 0; d < D; ++d) {
        for (std::size_t r = 0; r < count; ++r) out[r] = table.data() + (r * D + d) * gate_width;
        kernels_->project(gates_[d].view(), in.data(), count, out.data());
    }
    return table;
}

void FusedLstm::run(const FusedRun& run, const std::size_t* order, std::size_t begin, std::size_t end) const {
    // An empty range or zero steps writes nothing, including the final states.
    if (begin >= end || run.steps == 0) return;
    const kernel::Kernels& k = *kernels_;
    const WorkspaceLease lease;
    Workspace& ws = *lease;
    const std::size_t rows = end - begin;
    const std::size_t steps = run.steps;
    const std::size_t H = static_cast<std::size_t>(hidden_);
    const std::size_t D = static_cast<std::size_t>(directions_);
    const std::size_t width = D * H;  // of a layer's output row
    const int gate_width = kernel::gate_width(gates_.front().view());
    const std::size_t padded = static_cast<std::size_t>(gates_.front().view().padded);
    const std::size_t chunk = chunk_steps(rows, gate_width, directions_);

    // Slot j is the j-th row of this range. batch_row maps it back to the caller's batch index,
    // which addresses the input, output and states.
    std::vector<std::size_t> length(rows);
    std::vector<std::size_t> batch_row(rows);
    for (std::size_t j = 0; j < rows; ++j) {
        batch_row[j] = order[begin + j];
        length[j] = run.lengths != nullptr ? static_cast<std::size_t>(run.lengths[batch_row[j]]) : steps;
    }
    // The longest is first because the order lists rows by descending length.
    const std::size_t longest = length.front();

    float* zeros = ws.zeros.reserve(H);
    std::fill(zeros, zeros + H, 0.0f);
    for (std::size_t d = 0; d < D; ++d) {
        ws.projected[d].reserve(rows * chunk * gate_width);
        ws.cells[d].reserve(rows * padded);
    }
    // Two steps per slot and direction are enough, because a step reads only the hidden state of
    // the step just before it.
    float* unkept = run.kept_rows != nullptr ? ws.unkept.reserve(rows * D * 2 * H) : nullptr;
    // Intermediate layers alternate between the two slot buffers: layer L writes layer_out[L % 2]
    // while reading the other. Only a third layer or more needs the second buffer.
    if (layers_ > 1) {
        ws.layer_out[0].reserve(rows * steps * width);
        if (layers_ > 2) ws.layer_out[1].reserve(rows * steps * width);
    }
    ws.rows.resize(rows * chunk);
    ws.outs.resize(rows * chunk);
    ws.h_prev.resize(rows);
    ws.gate_rows.resize(rows);
    ws.h_out.resize(rows);
    ws.cell_rows.resize(rows);

    const float* in_base = run.input;
    std::size_t in_width = static_cast<std::size_t>(input_size_);
    bool in_by_slot = false;  // layer 0 reads the caller's batch rows, later layers the slot buffers
    for (int layer = 0; layer < layers_; ++layer) {
        const bool last = layer + 1 == layers_;
        // The top layer writes straight into the caller's output.
        float* out_base = last ? run.output : ws.layer_out[layer % 2].data();
        auto in_row = [&](std::size_t j, std::size_t pos) {
            const std::size_t r = in_by_slot ? j : batch_row[j];
            return in_base + (r * steps + pos) * in_width;
        };
        auto out_row = [&](std::size_t j, std::size_t pos, std::size_t d) {
            const std::size_t r = last ? batch_row[j] : j;
            if (last && unkept != nullptr) {
                // A step and the one before it differ in parity in either direction.
                const std::int64_t kept = run.kept_rows[r * steps + pos];
                // A kept step goes to its own row of the [kept, D * H] result; a step that is not
                // kept is overwritten two steps later.
                return kept >= 0 ? out_base + static_cast<std::size_t>(kept) * width + d * H
                                 : unkept + ((j * D + d) * 2 + pos % 2) * H;
            }
            return out_base + (r * steps + pos) * width + d * H;
        };
        // Position of step s of slot j in direction d.
        auto position = [&](std::size_t j, std::size_t s, std::size_t d) {
            // The backward direction starts at each sequence's own last step, so padded steps
            // never enter it. For example, with length 5, step 0 is position 4.
            return d == 0 ? s : length[j] - 1 - s;
        };

        for (std::size_t d = 0; d < D; ++d) {
            const std::size_t state = static_cast<std::size_t>(layer) * D + d;
            float* cells = ws.cells[d].data();
            for (std::size_t j = 0; j < rows; ++j) {
                float* c = cells + j * padded;
                if (run.cell0 != nullptr) {
                    // Initial states are [layers * D, batch, H], indexed by layer-direction, then
                    // batch row.
                    std::memcpy(c, run.cell0 + (state * run.batch + batch_row[j]) * H, H * sizeof(float));
                } else {
                    std::fill(c, c + H, 0.0f);
                }
                // Lanes past H must be zero in the cell rows given to the kernel.
                std::fill(c + H, c + padded, 0.0f);
            }
        }

        std::size_t active = rows;  // slots still running at the current step (a prefix, longest first)
        for (std::size_t s0 = 0; s0 < longest; s0 += chunk) {
            const std::size_t s1 = std::min(s0 + chunk, longest);
            while (active > 0 && length[active - 1] <= s0) --active;
            // When layer 0 runs over a projected table, its gates are looked up per step, so no
            // projection happens here.
            const bool looked_up = layer == 0 && run.first_gates != nullptr;
            for (std::size_t d = 0; d < D && !looked_up; ++d) {
                std::size_t n = 0;
                float* projected = ws.projected[d].data();
                for (std::size_t j = 0; j < active; ++j) {
                    const std::size_t stop = std::min(s1, length[j]);
                    for (std::size_t s = s0; s < stop; ++s) {
                        ws.rows[n] = in_row(j, position(j, s, d));
                        // Slot j's gates for step s sit at chunk-relative step s - s0. Entries
                        // past a slot's length are neither written nor read.
                        ws.outs[n] = projected + (j * chunk + (s - s0)) * gate_width;
                        ++n;
                    }
                }
                // One call per chunk and direction covers every (slot, step) pair gathered above.
                k.project(gates_[static_cast<std::size_t>(layer) * D + d].view(), ws.rows.data(), n, ws.outs.data());
            }
            std::size_t running = active;
            for (std::size_t s = s0; s < s1; ++s) {
                while (running > 0 && length[running - 1] <= s) --running;
                for (std::size_t d = 0; d < D; ++d) {
                    const std::size_t state = static_cast<std::size_t>(layer) * D + d;
                    const float* projected = ws.projected[d].data();
                    float* cells = ws.cells[d].data();
                    for (std::size_t j = 0; j < running; ++j) {
                        // Later steps read the same direction's previous output. Backward,
                        // position length - s is the position of step s - 1: with length 5 and s =
                        // 2, that is 3.
                        if (s == 0) {
                            ws.h_prev[j] = run.hidden0 != nullptr
                                               ? run.hidden0 + (state * run.batch + batch_row[j]) * H
                                               : zeros;
                        } else {
                            ws.h_prev[j] = out_row(j, d == 0 ? s - 1 : length[j] - s, d);
                        }
                        // Looked-up gates are found by the input's row id, at (id * D + d) *
                        // gate_width in the projected table.
                        ws.gate_rows[j] =
                            looked_up ? run.first_gates +
                                            (static_cast<std::size_t>(
                                                 run.input_ids[batch_row[j] * steps + position(j, s, d)]) * D + d) *
                                                gate_width
                                      : projected + (j * chunk + (s - s0)) * gate_width;
                        ws.h_out[j] = out_row(j, position(j, s, d), d);
                        ws.cell_rows[j] = cells + j * padded;
                    }
                    // Only the first `running` slots are stepped, so a finished sequence's cell
                    // row keeps its state from its own last step.
                    k.step(gates_[state].view(), ws.h_prev.data(), ws.gate_rows.data(), running, ws.h_out.data(),
                           ws.cell_rows.data());
                }
            }
        }

        for (std::size_t d = 0; d < D; ++d) {
            const std::size_t state = static_cast<std::size_t>(layer) * D + d;
            for (std::size_t j = 0; j < rows; ++j) {
                const std::size_t at = (state * run.batch + batch_row[j]) * H;
                if (run.hidden_n != nullptr) {
                    // The final hidden state is the forward output at the last position and the
                    // backward output at position 0. With kept rows it can come from the two-step
                    // scratch, which still holds it.
                    std::memcpy(run.hidden_n + at, out_row(j, d == 0 ? length[j] - 1 : 0, d), H * sizeof(float));
                }
                if (run.cell_n != nullptr) std::memcpy(run.cell_n + at, ws.cells[d].data() + j * padded, H * sizeof(float));
            }
        }
        // The next layer reads this layer's output, D * H wide and indexed by slot unless this was
        // the top layer.
        in_base = out_base;
        in_width = width;
        in_by_slot = !last;
    }

    // Padded steps of the output are zeros.
    for (std::size_t j = 0; j < rows && run.kept_rows == nullptr; ++j) {
        if (length[j] < steps) {
            float* tail = run.output + (batch_row[j] * steps + length[j]) * width;
            std::fill(tail, tail + (steps - length[j]) * width, 0.0f);
        }
    }
}

std::vector<const kernel::Kernels*> available_kernels() {
    std::vector<const kernel::Kernels*> all;
    // Kernel sets are collected in this order, skipping any that come back null.
    for (const kernel::Kernels* variant : {kernel::avx512_kernels(), kernel::avx2_kernels(), kernel::neon_kernels(),
                                             kernel::portable_kernels()}) {
        if (variant != nullptr) all.push_back(variant);
    }
    return all;
}

}  // namespace quorvel::nn
