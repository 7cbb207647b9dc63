// The fused LSTM kernels against LibTorch's LSTM: every instruction-set variant this CPU runs, over
// shapes that exercise partial panels, row tails, several chunks, stacked layers, both directions,
// initial states and unsorted lengths; and a sequence's result is the same bit for bit whatever batch,
// padding or thread split it ran in, and whatever ran before it in the thread.

#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <c10/core/InferenceMode.h>
#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "bundle/tensor_view.hpp"
#include "nn/lstm.hpp"
#include "nn/lstm_fused.hpp"
#include "layer_weights.hpp"

namespace {

using quorvel::nn::Lstm;
using quorvel::nn::LstmConfig;
using quorvel::nn::LstmOutput;
using quorvel::nn::LstmPath;

using layer_test::ShapeError;
using layer_test::Weights;

struct Shape {
    const char* name;
    std::int64_t input, hidden, layers;
    bool bidirectional, biases;
    std::int64_t batch, steps;
    std::vector<std::int64_t> lengths;  // empty: all full
    bool states;                        // random initial states
};

Lstm declare_lstm(const Shape& shape, const Weights& weights) {
    LstmConfig config;
    config.input_size = shape.input;
    config.hidden_size = shape.hidden;
    config.layers = shape.layers;
    config.bidirectional = shape.bidirectional;
    config.biases = shape.biases;
    return layer_test::declared<Lstm>(weights, "bad shape: ", "rnn.", config);
}

Lstm make_lstm(const Shape& shape, Weights& weights) {
    weights.lstm("rnn.", shape.input, shape.hidden, shape.layers, shape.bidirectional, {1.5, 0.3, true});
    return declare_lstm(shape, weights);
}

std::vector<Shape> shapes() {
    return {
        {"partial panel, unsorted lengths with ties", 5, 6, 2, true, true, 5, 7, {3, 7, 1, 7, 4}, false},
        {"whole panels, no lengths", 37, 64, 1, true, true, 4, 9, {}, false},
        {"three layers forward only, no biases", 16, 17, 3, false, false, 6, 8, {8, 2, 5, 8, 1, 3}, false},
        {"initial states", 11, 20, 2, true, true, 7, 6, {6, 5, 6, 1, 2, 3, 4}, true},
        {"one unit", 1, 1, 1, true, true, 1, 1, {}, false},
        {"many rows over several chunks", 24, 33, 1, true, true, 41, 50, {}, false},
        {"word-level widths", 120, 200, 2, true, true, 9, 12, {12, 3, 9, 11, 12, 1, 7, 5, 2}, true},
    };
}

struct Inputs {
    at::Tensor input, h0, c0;
};

// A random input and, where the shape asks for them, random initial states.
Inputs random_inputs(const Shape& shape, const Lstm& lstm) {
    const std::int64_t states = shape.layers * lstm.directions();
    return {at::randn({shape.batch, shape.steps, shape.input}),
            shape.states ? at::randn({states, shape.batch, shape.hidden}) * 0.5 : at::Tensor(),
            shape.states ? at::randn({states, shape.batch, shape.hidden}) : at::Tensor()};
}

std::vector<std::int64_t> lengths_or_full(const Shape& shape) {
    return shape.lengths.empty() ? std::vector<std::int64_t>(static_cast<std::size_t>(shape.batch), shape.steps)
                                 : shape.lengths;
}

// One run of the fused layer with a chosen kernel variant, in the shapes nn::Lstm returns.
LstmOutput run_variant(const quorvel::nn::kernel::Kernels& kernels, const Lstm& lstm, const at::Tensor& input,
                       const std::vector<std::int64_t>& lengths, const at::Tensor& h0, const at::Tensor& c0) {
    const LstmConfig& config = lstm.config();
    std::vector<const float*> params;
    for (const at::Tensor& p : lstm.params()) params.push_back(p.data_ptr<float>());
    const quorvel::nn::FusedLstm fused(kernels, params, static_cast<int>(config.input_size),
                                       static_cast<int>(config.hidden_size), static_cast<int>(config.layers),
                                       config.bidirectional, config.biases);
    const std::int64_t batch = input.size(0);
    const std::int64_t states = config.layers * lstm.directions();
    LstmOutput out{at::full({batch, input.size(1), lstm.output_size()}, 7.0f),
                   at::empty({states, batch, config.hidden_size}), at::empty({states, batch, config.hidden_size})};
    std::vector<std::size_t> order(static_cast<std::size_t>(batch));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lengths[a] > lengths[b]; });
    quorvel::nn::FusedRun run;
    run.input = input.data_ptr<float>();
    run.batch = static_cast<std::size_t>(batch);
    run.steps = static_cast<std::size_t>(input.size(1));
    run.lengths = lengths.data();
    run.hidden0 = h0.defined() ? h0.data_ptr<float>() : nullptr;
    run.cell0 = c0.defined() ? c0.data_ptr<float>() : nullptr;
    run.output = out.output.data_ptr<float>();
    run.hidden_n = out.hidden.data_ptr<float>();
    run.cell_n = out.cell.data_ptr<float>();
    fused.run(run, order.data(), 0, order.size());
    return out;
}

void expect_close(const at::Tensor& actual, const at::Tensor& expected, const std::string& what) {
    ASSERT_EQ(actual.sizes(), expected.sizes()) << what;
    const double difference = (actual - expected).abs().max().item<double>();
    EXPECT_LE(difference, 1e-5) << what;
}

TEST(NnLstmFused, EveryKernelVariantAgreesWithTheLibrary) {
    c10::InferenceMode guard;
    at::manual_seed(11);
    const auto variants = quorvel::nn::available_kernels();
    ASSERT_FALSE(variants.empty());
    EXPECT_STREQ(variants.back()->name, "portable");
    for (const Shape& shape : shapes()) {
        SCOPED_TRACE(shape.name);
        Weights weights;
        const Lstm lstm = make_lstm(shape, weights);
        const auto [input, h0, c0] = random_inputs(shape, lstm);
        const LstmOutput expected = lstm.run_on(LstmPath::library, input, shape.lengths, h0, c0);
        const LstmOutput by_default = lstm.run(input, shape.lengths, h0, c0);
        expect_close(by_default.output, expected.output, "default output");
        expect_close(by_default.hidden, expected.hidden, "default hidden");
        expect_close(by_default.cell, expected.cell, "default cell");
        for (const auto* variant : variants) {
            SCOPED_TRACE(variant->name);
            const LstmOutput got = run_variant(*variant, lstm, input, lengths_or_full(shape), h0, c0);
            expect_close(got.output, expected.output, "output");
            expect_close(got.hidden, expected.hidden, "hidden");
            expect_close(got.cell, expected.cell, "cell");
        }
    }
}

TEST(NnLstmFused, ASequenceGivesTheSameBitsInAnyBatchPaddingOrThreadSplit) {
    c10::InferenceMode guard;
    at::manual_seed(5);
    const Shape shape{"", 13, 40, 2, true, true, 19, 30, {}, false};
    Weights weights;
    const Lstm lstm = make_lstm(shape, weights);
    std::vector<std::int64_t> lengths;
    for (std::int64_t b = 0; b < shape.batch; ++b) lengths.push_back(1 + (b * 7) % shape.steps);
    const at::Tensor input = at::randn({shape.batch, shape.steps, shape.input});
    const LstmOutput batched = lstm.run(input, lengths);
    for (std::int64_t b = 0; b < shape.batch; ++b) {
        const std::int64_t n = lengths[static_cast<std::size_t>(b)];
        // Alone and unpadded, and alone with padding after it.
        const LstmOutput alone = lstm.run(input.slice(0, b, b + 1).slice(1, 0, n));
        const LstmOutput padded = lstm.run(input.slice(0, b, b + 1), {n});
        EXPECT_TRUE(at::equal(batched.output[b].slice(0, 0, n), alone.output[0])) << b;
        EXPECT_TRUE(at::equal(batched.output[b], padded.output[0])) << b;
        EXPECT_TRUE(at::equal(batched.hidden.select(1, b), alone.hidden.select(1, 0))) << b;
        EXPECT_TRUE(at::equal(batched.cell.select(1, b), alone.cell.select(1, 0))) << b;
    }
    // Several intra-op threads split the batch into groups of sequences.
    at::set_num_threads(3);
    const LstmOutput threaded = lstm.run(input, lengths);
    at::set_num_threads(1);
    EXPECT_TRUE(at::equal(threaded.output, batched.output));
    EXPECT_TRUE(at::equal(threaded.hidden, batched.hidden));
    EXPECT_TRUE(at::equal(threaded.cell, batched.cell));
}

// A thread's scratch outlives its small runs and a large run gives its scratch back: a large batch, a small
// run after it, the large batch again and the small run again give the same bits, and the large one agrees
// with LibTorch's LSTM.
TEST(NnLstmFused, RunsGiveTheSameBitsWhateverRanBeforeInTheThread) {
    c10::InferenceMode guard;
    at::manual_seed(9);
    const Shape shape{"", 21, 128, 3, true, true, 64, 70, {}, false};
    Weights weights;
    const Lstm lstm = make_lstm(shape, weights);
    std::vector<std::int64_t> lengths;
    for (std::int64_t b = 0; b < shape.batch; ++b) lengths.push_back(1 + (b * 11) % shape.steps);
    const at::Tensor large = at::randn({shape.batch, shape.steps, shape.input});
    const at::Tensor small = at::randn({2, 5, shape.input});
    const LstmOutput large_first = lstm.run(large, lengths);
    const LstmOutput small_first = lstm.run(small);
    const LstmOutput large_again = lstm.run(large, lengths);
    const LstmOutput small_again = lstm.run(small);
    EXPECT_TRUE(at::equal(large_again.output, large_first.output));
    EXPECT_TRUE(at::equal(large_again.hidden, large_first.hidden));
    EXPECT_TRUE(at::equal(large_again.cell, large_first.cell));
    EXPECT_TRUE(at::equal(small_again.output, small_first.output));
    EXPECT_TRUE(at::equal(small_again.hidden, small_first.hidden));
    expect_close(large_first.output, lstm.run_on(LstmPath::library, large, lengths, {}, {}).output, "library");
}

// A run that keeps only some steps gives those steps' rows of the whole output, bit for bit, in the
// order asked for, on one thread and split over several; on the library's path (float64 weights) too.
// Kept rows that a running step does not fill once each are refused.
TEST(NnLstmFused, KeptStepsAreTheirRowsOfTheWholeOutput) {
    c10::InferenceMode guard;
    at::manual_seed(13);
    for (const Shape& shape : shapes()) {
        SCOPED_TRACE(shape.name);
        Weights weights;
        const Lstm lstm = make_lstm(shape, weights);
        const auto [input, h0, c0] = random_inputs(shape, lstm);
        const std::vector<std::int64_t> lengths = lengths_or_full(shape);
        // Every third running step and each sequence's last, numbered backwards so that rows come out of
        // step order.
        std::vector<std::int64_t> kept(static_cast<std::size_t>(shape.batch * shape.steps), -1);
        std::vector<std::int64_t> steps_of;
        for (std::int64_t b = 0; b < shape.batch; ++b) {
            for (std::int64_t t = 0; t < lengths[static_cast<std::size_t>(b)]; ++t) {
                if (t % 3 == 1 || t + 1 == lengths[static_cast<std::size_t>(b)]) steps_of.push_back(b * shape.steps + t);
            }
        }
        const auto count = static_cast<std::int64_t>(steps_of.size());
        for (std::int64_t row = 0; row < count; ++row) kept[static_cast<std::size_t>(steps_of[static_cast<std::size_t>(count - 1 - row)])] = row;
        std::vector<std::int64_t> reversed(steps_of.rbegin(), steps_of.rend());
        const at::Tensor whole = lstm.run(input, shape.lengths, h0, c0).output;
        const at::Tensor expected =
            whole.reshape({shape.batch * shape.steps, lstm.output_size()}).index_select(0, at::tensor(reversed, at::kLong));
        EXPECT_TRUE(at::equal(lstm.run_kept(input, shape.lengths, h0, c0, kept, count), expected));
        at::set_num_threads(3);
        const at::Tensor threaded = lstm.run_kept(input, shape.lengths, h0, c0, kept, count);
        at::set_num_threads(1);
        EXPECT_TRUE(at::equal(threaded, expected));

        // float64 weights take LibTorch's LSTM.
        Weights doubles = weights;
        for (auto& [name, tensor] : doubles.tensors) tensor = tensor.to(at::kDouble);
        const Lstm library = declare_lstm(shape, doubles);
        const auto as_double = [](const at::Tensor& t) { return t.defined() ? t.to(at::kDouble) : t; };
        const at::Tensor input64 = input.to(at::kDouble);
        const at::Tensor whole64 = library.run(input64, shape.lengths, as_double(h0), as_double(c0)).output;
        EXPECT_TRUE(at::equal(library.run_kept(input64, shape.lengths, as_double(h0), as_double(c0), kept, count),
                              whole64.reshape({shape.batch * shape.steps, lstm.output_size()})
                                  .index_select(0, at::tensor(reversed, at::kLong))));
    }
    // A row given twice, a row left out, a padded step and a row past the count are all refused.
    const Shape shape = shapes().front();
    Weights weights;
    const Lstm lstm = make_lstm(shape, weights);
    const at::Tensor input = at::randn({shape.batch, shape.steps, shape.input});
    const std::size_t cells = static_cast<std::size_t>(shape.batch * shape.steps);
    std::vector<std::int64_t> twice(cells, -1);
    twice[0] = twice[1] = 0;
    std::vector<std::int64_t> padded(cells, -1);
    padded[static_cast<std::size_t>(2 * shape.steps + 3)] = 0;  // sequence 2 is one step long
    std::vector<std::int64_t> past(cells, -1);
    past[0] = 1;
    for (const auto& [kept, count] : std::vector<std::pair<std::vector<std::int64_t>, std::int64_t>>{
             {twice, 2}, {std::vector<std::int64_t>(cells, -1), 1}, {padded, 1}, {past, 1},
             {std::vector<std::int64_t>(3, -1), 0}}) {
        EXPECT_THROW(lstm.run_kept(input, shape.lengths, {}, {}, kept, count), std::logic_error);
    }
}

}  // namespace
