// The shared LSTM layer: packing by unsorted lengths gives what each sequence gives alone, and weights
// or inputs of the wrong shape are refused with the model's own error.

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bundle/tensor_view.hpp"
#include "nn/lstm.hpp"
#include "layer_weights.hpp"
#include "support/expect_error.hpp"

namespace {

using quorvel::nn::Lstm;
using quorvel::nn::LstmConfig;

using layer_test::ShapeError;
using layer_test::Weights;

Weights random_weights(const LstmConfig& config) {
    Weights weights;
    weights.lstm("rnn.", config.input_size, config.hidden_size, config.layers, config.bidirectional, {1.0, 0.5});
    return weights;
}

LstmConfig config_of(std::int64_t input, std::int64_t hidden, std::int64_t layers, bool bidirectional) {
    LstmConfig config;
    config.input_size = input;
    config.hidden_size = hidden;
    config.layers = layers;
    config.bidirectional = bidirectional;
    return config;
}

TEST(NnLstm, PackedBatchInAnyOrderEqualsEachSequenceAlone) {
    c10::InferenceMode guard;
    at::manual_seed(7);
    for (const bool bidirectional : {true, false}) {
        SCOPED_TRACE(bidirectional ? "bidirectional" : "forward only");
        const LstmConfig config = config_of(5, 6, 2, bidirectional);
        const Lstm lstm = layer_test::declared<Lstm>(random_weights(config), "bad shape: ", "rnn.", config);
        const std::vector<std::int64_t> lengths = {3, 7, 1, 7, 4};  // unsorted, with a tie
        const at::Tensor input = at::randn({5, 7, 5});
        const auto batched = lstm.run(input, lengths);
        ASSERT_EQ(batched.output.sizes(), (std::vector<std::int64_t>{5, 7, lstm.output_size()}));
        for (std::int64_t b = 0; b < 5; ++b) {
            const std::int64_t n = lengths[static_cast<std::size_t>(b)];
            const auto alone = lstm.run(input.slice(0, b, b + 1).slice(1, 0, n));
            EXPECT_TRUE(at::allclose(batched.output[b].slice(0, 0, n), alone.output[0], 1e-5, 1e-6)) << b;
            EXPECT_TRUE(at::allclose(batched.hidden.select(1, b), alone.hidden.select(1, 0), 1e-5, 1e-6)) << b;
            EXPECT_TRUE(at::allclose(batched.cell.select(1, b), alone.cell.select(1, 0), 1e-5, 1e-6)) << b;
            if (n < 7) EXPECT_EQ(batched.output[b].slice(0, n).abs().max().item<float>(), 0.0f) << b;
        }
    }
}

TEST(NnLstm, ATableRunEqualsARunOverTheRowsItLooksUp) {
    c10::InferenceMode guard;
    at::manual_seed(9);
    for (const std::int64_t layers : {1, 2}) {
        SCOPED_TRACE(layers);
        const LstmConfig config = config_of(5, 6, layers, true);
        const Lstm lstm = layer_test::declared<Lstm>(random_weights(config), "bad shape: ", "rnn.", config);
        const at::Tensor table = at::randn({8, 5});
        const quorvel::nn::LstmTable projected = lstm.project_table(table);
        ASSERT_EQ(projected.rows, 8);
        const at::Tensor ids = at::randint(0, 8, {4, 6}, at::kLong);
        const std::vector<std::int64_t> lengths = {2, 6, 1, 5};
        const auto looked_up = lstm.run_table(projected, ids, lengths);
        const auto embedded = lstm.run(at::embedding(table, ids), lengths);
        // Both runs are the fused kernels' own code, which projects a row the same way whether it comes from
        // the table or from the embedded input: the same bits on any CPU.
        EXPECT_TRUE(at::equal(looked_up.output, embedded.output));
        EXPECT_TRUE(at::equal(looked_up.hidden, embedded.hidden));
        EXPECT_TRUE(at::equal(looked_up.cell, embedded.cell));
        EXPECT_THROW(lstm.run_table(projected, ids.clone().fill_(8), lengths), std::logic_error);
    }
    // A table the fused kernels do not take gives no projection.
    const LstmConfig config = config_of(3, 2, 1, false);
    const Lstm lstm = layer_test::declared<Lstm>(random_weights(config), "bad shape: ", "rnn.", config);
    EXPECT_TRUE(lstm.project_table(at::randn({4, 3}, at::kDouble)).empty());
}

TEST(NnLstm, GivenInitialStatesAreUsed) {
    c10::InferenceMode guard;
    at::manual_seed(3);
    const LstmConfig config = config_of(4, 3, 1, false);
    const Lstm lstm = layer_test::declared<Lstm>(random_weights(config), "bad shape: ", "rnn.", config);
    const at::Tensor input = at::randn({2, 3, 4});
    const at::Tensor h0 = at::randn({1, 2, 3});
    const at::Tensor c0 = at::randn({1, 2, 3});
    // Two steps then one step from the carried states equal three steps at once.
    const auto whole = lstm.run(input, {}, h0, c0);
    const auto first = lstm.run(input.slice(1, 0, 2), {}, h0, c0);
    const auto rest = lstm.run(input.slice(1, 2, 3), {}, first.hidden, first.cell);
    EXPECT_TRUE(at::allclose(whole.output.slice(1, 2, 3), rest.output, 1e-5, 1e-6));
    EXPECT_FALSE(at::allclose(whole.output, lstm.run(input).output, 1e-3, 1e-3));
}

TEST(NnLstm, RefusesWeightsAndInputsOfTheWrongShape) {
    c10::InferenceMode guard;
    const LstmConfig config = config_of(5, 4, 2, true);
    struct Case {
        const char* name;
        std::vector<std::int64_t> shape;
    };
    const std::vector<Case> cases = {
        {"rnn.weight_hh_l0", {16, 3}},          // one column short: the fast path would read past it
        {"rnn.weight_ih_l0", {16, 4}},          // narrower than the input
        {"rnn.bias_hh_l1_reverse", {15}},
        {"rnn.weight_ih_l1", {16, 4}},          // layer 1 reads both directions of layer 0
        {"rnn.weight_hh_l1_reverse", {16, 4, 1}},
    };
    for (const Case& broken : cases) {
        Weights weights = random_weights(config);
        weights.tensors[broken.name] = at::zeros(broken.shape);
        quorvel::testing::expect_error<ShapeError>(
            [&] { layer_test::declared<Lstm>(weights, "model tensor has an unexpected shape: ", "rnn.", config); },
            std::string("model tensor has an unexpected shape: '") + broken.name + "'");
    }

    // Without a configured input width the first weight gives it, and every run is checked against it: a
    // run of another width is the engine's own inconsistency.
    LstmConfig open = config;
    open.input_size = 0;
    const Lstm lstm = layer_test::declared<Lstm>(random_weights(config), "bad shape: ", "rnn.", open);
    EXPECT_EQ(lstm.config().input_size, 5);
    EXPECT_EQ(lstm.run(at::randn({1, 2, 5})).output.size(2), 8);
    quorvel::testing::expect_error<std::logic_error>([&] { lstm.run(at::randn({1, 2, 6})); },
                                                     "bad shape: 'rnn.weight_ih_l0'");
}

}  // namespace
