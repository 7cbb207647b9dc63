// Highway LSTM layers: the defining sum, empty batches, packed batches equal to sequences alone with zeros
// at their padded steps, lengths that do not fit the batch and initial states of the wrong shape refused.

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "layer_weights.hpp"
#include "nn/highway_lstm.hpp"
#include "support/expect_error.hpp"

namespace {

using layer_test::ShapeError;
using layer_test::Weights;
using quorvel::nn::HighwayLstm;

Weights highway_weights(std::int64_t input, std::int64_t hidden, std::int64_t layers) {
    Weights w;
    w.set("t_h_init", {2 * layers, 1, hidden});
    w.set("t_c_init", {2 * layers, 1, hidden});
    for (std::int64_t i = 0; i < layers; ++i) {
        const std::string index = std::to_string(i);
        const std::int64_t width = i == 0 ? input : 2 * hidden;
        w.lstm("t.lstm." + index + ".lstm.", width, hidden, 1, true);
        for (const char* part : {"highway", "gate"}) {
            w.set(std::string("t.") + part + "." + index + ".weight", {2 * hidden, width});
            w.set(std::string("t.") + part + "." + index + ".bias", {2 * hidden});
        }
    }
    return w;
}

TEST(NnHighwayLstm, OneLayerIsTheLstmPlusTheGatedHighway) {
    c10::InferenceMode guard;
    // A few steps, and enough that the highway term is added block by block.
    for (const std::int64_t steps : {5, 700}) {
        at::manual_seed(4);
        const Weights w = highway_weights(3, 2, 1);
        const HighwayLstm stack = layer_test::declared<HighwayLstm>(w, "bad: ", "t", 1, 3, 2);
        const at::Tensor x = at::randn({1, steps, 3});
        std::vector<at::Tensor> params;
        for (const auto& name : quorvel::detail::lstm_weight_names("t.lstm.0.lstm.", 1, true)) {
            params.push_back(w.weight(name));
        }
        const at::Tensor out = std::get<0>(
            at::lstm(x, {w.weight("t_h_init"), w.weight("t_c_init")}, params, true, 1, 0.0, false, true, true));
        const at::Tensor expected =
            out + at::sigmoid(at::linear(x, w.weight("t.gate.0.weight"), w.weight("t.gate.0.bias"))) *
                      at::tanh(at::linear(x, w.weight("t.highway.0.weight"), w.weight("t.highway.0.bias")));
        EXPECT_TRUE(at::allclose(stack(x), expected, 1e-5, 1e-6)) << steps;
    }
}

TEST(NnHighwayLstm, AnEmptyBatchGivesAnEmptyResult) {
    c10::InferenceMode guard;
    const HighwayLstm stack = layer_test::declared<HighwayLstm>(highway_weights(3, 2, 2), "bad: ", "t", 2, 3, 2);
    for (const std::vector<std::int64_t>& shape : {std::vector<std::int64_t>{0, 4, 3}, {2, 0, 3}}) {
        EXPECT_EQ(stack(at::zeros(shape)).sizes(), at::IntArrayRef({shape[0], shape[1], 4}));
    }
}

TEST(NnHighwayLstm, PackedBatchEqualsEachSequenceAlone) {
    c10::InferenceMode guard;
    // Short sequences, and long ones whose batch is wider than a block of the highway term. The recurrence
    // is the fused kernels', which give a sequence its bits in any batch, but the highway term's two
    // products are the maths library's: how it rounds a row depends on the rows it is given with it and on
    // the kernels it picks for the CPU, so a row equals its sequence alone within rounding only. Padded steps
    // are exact zeros: the recurrence leaves them so and nothing is added to them.
    struct Case {
        std::vector<std::int64_t> lengths;
        std::int64_t hidden;
    };
    for (const Case& c : {Case{{6, 6, 4, 1}, 3}, Case{{300, 211, 40, 9}, 8}}) {
        at::manual_seed(9);
        const HighwayLstm stack =
            layer_test::declared<HighwayLstm>(highway_weights(4, c.hidden, 2), "bad: ", "t", 2, 4, c.hidden);
        const auto count = static_cast<std::int64_t>(c.lengths.size());
        const std::int64_t steps = c.lengths.front();
        const at::Tensor x = at::randn({count, steps, 4});
        const at::Tensor batched = stack(x, c.lengths);
        for (std::int64_t b = 0; b < count; ++b) {
            const std::int64_t n = c.lengths[static_cast<std::size_t>(b)];
            const at::Tensor alone = stack(x.narrow(0, b, 1).narrow(1, 0, n))[0];
            EXPECT_TRUE(at::allclose(batched[b].narrow(0, 0, n), alone, 1e-5, 1e-6)) << n;
            EXPECT_TRUE(at::equal(batched[b].narrow(0, n, steps - n), at::zeros({steps - n, 2 * c.hidden}))) << n;
        }
    }
}

TEST(NnHighwayLstm, RefusesLengthsThatDoNotFitTheBatch) {
    c10::InferenceMode guard;
    const HighwayLstm stack = layer_test::declared<HighwayLstm>(highway_weights(4, 3, 2), "bad: ", "t", 2, 4, 3);
    const at::Tensor x = at::randn({2, 4, 4});
    struct Case {
        std::vector<std::int64_t> lengths;
        std::string message;
    };
    for (const Case& c : {Case{{3}, "LSTM lengths must give one length per sequence"},
                          Case{{4, 0}, "LSTM sequence lengths must be within 1 and the step count"},
                          Case{{4, -1}, "LSTM sequence lengths must be within 1 and the step count"},
                          Case{{5, 2}, "LSTM sequence lengths must be within 1 and the step count"}}) {
        quorvel::testing::expect_error<std::invalid_argument>([&] { stack(x, c.lengths); }, c.message);
    }
}

TEST(NnHighwayLstm, RefusesInitialStatesOfTheWrongShape) {
    for (const auto& [name, shape] : std::vector<std::pair<std::string, std::vector<std::int64_t>>>{
             {"t_h_init", {2, 1, 3}}, {"t_c_init", {4, 2, 3}}, {"t_h_init", {4, 1, 2}}}) {
        Weights w = highway_weights(4, 3, 2);
        w.tensors[name] = at::zeros(shape);
        quorvel::testing::expect_error<ShapeError>([&] { layer_test::declared<HighwayLstm>(w, "bad: ", "t", 2, 4, 3); },
                                                   "bad: '" + name + "'");
    }
}

}  // namespace
