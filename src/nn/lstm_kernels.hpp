#pragma once
// The LSTM's inner loops over raw float32 rows: the input projection of many rows at once, and one
// recurrent step over a batch with the gates, the cell and the hidden state done in the same pass.
// Weights are packed once per layer and direction into panels of `lanes` hidden units, each panel holding
// those units' four gates side by side, so that a register tile of a few rows holds complete gates and the
// state update follows the matrix product without a trip through memory. Every row is computed alone and
// in the same order of operations whatever the other rows are, so a row's result never depends on the
// batch it ran in.
//
// This header is deliberately plain (no standard library): the instruction-set variants include it while
// compiled for their own instruction set, and must not instantiate inline code shared with other files.

#include <cstddef>

namespace quorvel::nn::kernel {

// One layer and direction in the kernels' layout (the storage is owned by PackedGates).
struct GateView {
    int input = 0;   // width of an input row
    int hidden = 0;  // H
    int padded = 0;  // H rounded up to whole panels
    int lanes = 0;   // hidden units per panel
    // [padded / lanes][input][4][lanes], gates in the order input, forget, cell, output.
    const float* input_weights = nullptr;
    // [padded / lanes][hidden][4][lanes].
    const float* recurrent_weights = nullptr;
    // Both biases summed: [padded / lanes][4][lanes].
    const float* bias = nullptr;
};

// Floats in a projected row, and in each row of the gate buffers: 4 * padded.
static inline int gate_width(const GateView& gates) { return 4 * gates.padded; }

struct Kernels {
    const char* name;
    int lanes;
    // out[r] (gate_width floats) = bias + rows[r] (input floats) x W_ih, for `count` rows.
    void (*project)(const GateView& gates, const float* const* rows, std::size_t count, float* const* out);
    // For `count` rows: gates = projected[r] + h_prev[r] (hidden floats) x W_hh, then c[r] (padded floats,
    // updated in place) = f * c + i * g and h_out[r] (hidden floats) = o * tanh(c). h_out rows must not
    // overlap h_prev rows.
    void (*step)(const GateView& gates, const float* const* h_prev, const float* const* projected,
                 std::size_t count, float* const* h_out, float* const* c);
};

// The kernels of the best instruction set this CPU runs, chosen once.
const Kernels& kernels();

// The variants, each in its own translation unit; null when the CPU or the compiler lacks it.
const Kernels* avx512_kernels();
const Kernels* avx2_kernels();
const Kernels* neon_kernels();
const Kernels* portable_kernels();

}  // namespace quorvel::nn::kernel
