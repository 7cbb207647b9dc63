// The one-step LSTM cell: steps fed one after another equal a sequence run of the layer it came from, on
// ATen operators and on the fused kernels alike, and it accepts only one-layer, one-direction layers.

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "nn/lstm.hpp"
#include "layer_weights.hpp"
#include "nn/lstm_cell.hpp"

namespace {

using quorvel::nn::Lstm;
using quorvel::nn::LstmCell;
using quorvel::nn::LstmConfig;

using layer_test::Weights;

Lstm layer(std::int64_t input, std::int64_t hidden, std::int64_t layers, bool bidirectional) {
    LstmConfig config;
    config.input_size = input;
    config.hidden_size = hidden;
    config.layers = layers;
    config.bidirectional = bidirectional;
    Weights weights;
    // The prefix "cell." given here must match the one passed to declared below, or the layer
    // would not find its tensors.
    weights.lstm("cell.", input, hidden, layers, bidirectional, {1.0, 1.0});
    return layer_test::declared<Lstm>(weights, "bad shape: ", "cell.", config);
}

TEST(NnLstmCell, StepsEqualASequenceRun) {
    c10::InferenceMode guard;
    at::manual_seed(11);
    const Lstm sequence = layer(5, 7, 1, false);
    const LstmCell cell(sequence);
    const at::Tensor input = at::randn({3, 4, 5});
    const at::Tensor h0 = at::randn({1, 3, 7});
    const at::Tensor c0 = at::randn({1, 3, 7});
    // The state tensors are shaped (layers × directions, batch, hidden), so the cell starts from
    // layer 0's slice h0[0], c0[0].
    const auto whole = sequence.run(input, {}, h0, c0);
    quorvel::nn::LstmCellState state{h0[0], c0[0]};
    for (std::int64_t t = 0; t < 4; ++t) {
        // Each step projects that step's input (3 rows of width 5) and combines the result with
        // the previous state. The state is replaced so the next step reads what this one wrote.
        state = cell.step(cell.input_gates(input.select(1, t)), state.hidden, state.cell);
        EXPECT_TRUE(at::allclose(state.hidden, whole.output.select(1, t), 1e-5, 1e-6)) << t;
    }
    // After the fourth step, the cell state should equal the layer's final cell state for its only
    // layer.
    EXPECT_TRUE(at::allclose(state.cell, whole.cell[0], 1e-5, 1e-6));
    EXPECT_EQ(cell.hidden_size(), 7);
}

TEST(NnLstmCell, FusedStepsEqualTheCellsSteps) {
    c10::InferenceMode guard;
    at::manual_seed(13);
    const Lstm sequence = layer(5, 7, 1, false);
    const LstmCell cell(sequence);
    const auto fused = cell.fused();
    // fused() can return null, so the test stops here rather than dereference it.
    ASSERT_NE(fused, nullptr);
    const at::Tensor input = at::randn({3, 4, 5}).contiguous();
    quorvel::nn::LstmCellState state{at::randn({3, 7}), at::randn({3, 7})};
    // The kernels' rows: projected gates and cells padded to their widths, updated in place.
    at::Tensor h = state.hidden.clone();
    // Columns past 7 stay zero, and only the first 7 are compared.
    at::Tensor c = at::zeros({3, static_cast<std::int64_t>(fused->cell_width())});
    c.narrow(1, 0, 7).copy_(state.cell);
    for (std::int64_t t = 0; t < 4; ++t) {
        state = cell.step(cell.input_gates(input.select(1, t)), state.hidden, state.cell);
        const at::Tensor x = input.select(1, t).contiguous();
        at::Tensor next = at::empty({3, 7});
        // The projected gates for all 3 rows come back in one vector, with row r starting at r ×
        // gate_width.
        const std::vector<float> gates = fused->project_rows(x.data_ptr<float>(), 3);
        std::vector<const float*> h_prev, projected;
        std::vector<float*> h_out, cells;
        // The kernel takes one pointer per row, so rows are addressed through these arrays rather
        // than as one contiguous block.
        for (std::int64_t r = 0; r < 3; ++r) {
            h_prev.push_back(h[r].data_ptr<float>());
            projected.push_back(gates.data() + r * fused->gate_width());
            h_out.push_back(next[r].data_ptr<float>());
            cells.push_back(c[r].data_ptr<float>());
        }
        // step reads h_prev and writes the new hidden state into next, a separate buffer allocated
        // each step, and it updates the cells in place. Reassigning h then feeds the new state to
        // the next step.
        fused->step(h_prev.data(), projected.data(), 3, h_out.data(), cells.data());
        h = next;
        EXPECT_TRUE(at::allclose(h, state.hidden, 1e-5, 1e-6)) << t;
        EXPECT_TRUE(at::allclose(c.narrow(1, 0, 7), state.cell, 1e-5, 1e-6)) << t;
    }
}

TEST(NnLstmCell, IsOneLayerOfAUnidirectionalLstm) {
    c10::InferenceMode guard;
    at::manual_seed(12);
    // Layer 1 of a two-layer stack steps as that layer does over layer 0's outputs.
    const Lstm stack = layer(5, 7, 2, false);
    const LstmCell first(stack, 0);
    const LstmCell second(stack, 1);
    const at::Tensor input = at::randn({2, 3, 5});
    const auto expected = stack.run(input);
    quorvel::nn::LstmCellState lower{at::zeros({2, 7}), at::zeros({2, 7})};
    quorvel::nn::LstmCellState upper{at::zeros({2, 7}), at::zeros({2, 7})};
    for (std::int64_t t = 0; t < 3; ++t) {
        lower = first.step(first.input_gates(input.select(1, t)), lower.hidden, lower.cell);
        // Layer 1's input at step t is layer 0's new hidden state at that same step.
        upper = second.step(second.input_gates(lower.hidden), upper.hidden, upper.cell);
        // In a forward-only stack, the top layer's hidden state is the stack's output row.
        EXPECT_TRUE(at::allclose(upper.hidden, expected.output.select(1, t), 1e-5, 1e-6)) << t;
    }
    // A two-layer stack has only layers 0 and 1, so index 2 is refused, as is any bidirectional
    // layer.
    EXPECT_THROW(LstmCell(stack, 2), std::logic_error);
    EXPECT_THROW(LstmCell(layer(5, 7, 1, true)), std::logic_error);
}

}  // namespace
