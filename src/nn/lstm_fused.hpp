#pragma once
// A multi-layer, uni- or bidirectional LSTM over raw float32 rows, run with the kernels of
// lstm_kernels.hpp: per layer and direction, the input projection of a chunk of steps as one product
// (kept in the second-level cache), then one fused recurrent step per time step over every sequence still
// running. Sequences run longest first in lockstep; the reverse direction walks each sequence from its own
// last step, so padding is never computed and never read. No ATen here.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "nn/lstm_kernels.hpp"

namespace quorvel::nn {

// Floats with 64-byte alignment (whole cache lines for the vector loads).
class AlignedFloats {
public:
    AlignedFloats() = default;
    explicit AlignedFloats(std::size_t count);
    float* data() noexcept { return data_.get(); }
    const float* data() const noexcept { return data_.get(); }
    std::size_t size() const noexcept { return size_; }
    // Grows (contents lost) to at least `count` floats.
    float* reserve(std::size_t count);

private:
    struct Free {
        void operator()(float* p) const noexcept;
    };
    std::unique_ptr<float[], Free> data_;
    std::size_t size_ = 0;
};

// One layer and direction packed for a kernel variant.
class PackedGates {
public:
    // LibTorch's layout: w_ih [4H, input], w_hh [4H, H], biases [4H] or null; rows in the gate order
    // input, forget, cell, output.
    PackedGates(const kernel::Kernels& kernels, const float* w_ih, const float* w_hh, const float* b_ih,
                const float* b_hh, int input, int hidden);
    const kernel::GateView& view() const noexcept { return view_; }

private:
    AlignedFloats storage_;
    kernel::GateView view_;
};

// What one run reads and writes. Every pointer is to contiguous row-major float32 data.
struct FusedRun {
    const float* input = nullptr;           // [batch, steps, input_size]
    std::size_t batch = 0;
    std::size_t steps = 0;
    const std::int64_t* lengths = nullptr;  // batch values in 1..steps; null: every sequence is `steps` long
    const float* hidden0 = nullptr;         // [layers * directions, batch, H]; null: zeros
    const float* cell0 = nullptr;
    float* output = nullptr;                // [batch, steps, directions * H], zeros at padded steps
    float* hidden_n = nullptr;              // [layers * directions, batch, H] at each sequence's end; may be null
    float* cell_n = nullptr;
    // With both set, the first layer reads no `input`: its input projection at step t of row b is row
    // input_ids[b * steps + t] of `first_gates`, a table from FusedLstm::project_first.
    const float* first_gates = nullptr;
    const std::int64_t* input_ids = nullptr;
    // When set, the top layer keeps only chosen steps: step t of sequence b goes to row
    // kept_rows[b * steps + t] of `output` ([kept rows, directions * H]), or nowhere where that is -1 (the
    // state it needs next lives in the thread's scratch), and padded steps are not written.
    const std::int64_t* kept_rows = nullptr;
};

class FusedLstm {
public:
    FusedLstm() = default;
    // `params` in LibTorch's flat order (per layer, forward then reverse: w_ih, w_hh and, with biases,
    // b_ih, b_hh), already checked against the sizes.
    FusedLstm(const kernel::Kernels& kernels, const std::vector<const float*>& params, int input_size,
              int hidden_size, int layers, bool bidirectional, bool biases);

    // Runs the sequences order[begin .. end) (batch positions sorted longest first) through every layer.
    // Disjoint ranges of one order may run on different threads at once.
    void run(const FusedRun& run, const std::size_t* order, std::size_t begin, std::size_t end) const;

    // The first layer's input projection of `count` contiguous rows (input_size floats each) in every
    // direction: row r of direction d at (r * directions + d) * gate width floats of the result.
    std::vector<float> project_first(const float* rows, std::size_t count) const;

    const kernel::Kernels& kernels() const noexcept { return *kernels_; }
    int directions() const noexcept { return directions_; }

private:
    const kernel::Kernels* kernels_ = nullptr;
    int input_size_ = 0;
    int hidden_ = 0;
    int layers_ = 0;
    int directions_ = 1;
    std::vector<PackedGates> gates_;  // layer * directions + direction
};

// Every kernel variant this CPU runs, best first.
std::vector<const kernel::Kernels*> available_kernels();

}  // namespace quorvel::nn
