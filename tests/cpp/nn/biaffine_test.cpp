// The biaffine scorers against their defining sums, and the embedded form against the plain one.

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>
#include <gtest/gtest.h>

#include "layer_weights.hpp"
#include "nn/biaffine.hpp"

namespace {

using layer_test::Weights;
using quorvel::nn::Biaffine;
using quorvel::nn::DeepBiaffine;
using quorvel::nn::EmbeddedBiaffine;

at::Tensor with_ones(const at::Tensor& x) {
    auto sizes = x.sizes().vec();
    sizes.back() = 1;
    return at::cat({x, at::ones(sizes)}, -1);
}

// A deep biaffine scorer "s" over inputs of `input`, both projections of `hidden`, with `outputs` outputs.
Weights deep_biaffine_weights(std::int64_t hidden, std::int64_t input, std::int64_t outputs) {
    Weights w;
    for (const char* side : {"s.W1.", "s.W2."}) {
        w.set(std::string(side) + "weight", {hidden, input});
        w.set(std::string(side) + "bias", {hidden});
    }
    w.set("s.scorer.W_bilin.weight", {hidden + 1, hidden + 1, outputs});
    w.set("s.scorer.W_bilin.bias", {outputs});
    return w;
}

// The same scorer cut to its output `o` alone.
Weights one_output(const Weights& w, std::int64_t o) {
    Weights one = w;
    one.tensors["s.scorer.W_bilin.weight"] = w.weight("s.scorer.W_bilin.weight").narrow(2, o, 1).contiguous();
    one.tensors["s.scorer.W_bilin.bias"] = w.weight("s.scorer.W_bilin.bias").narrow(0, o, 1).contiguous();
    return one;
}

TEST(NnBiaffine, DeepBiaffineScoresEveryPairOfPositions) {
    c10::InferenceMode guard;
    at::manual_seed(2);
    const Weights w = deep_biaffine_weights(3, 6, 5);
    const DeepBiaffine scorer = layer_test::declared<DeepBiaffine>(w, "bad: ", "s", 6, 5);
    const at::Tensor x = at::randn({2, 4, 6});
    const at::Tensor a = with_ones(at::relu(at::linear(x, w.weight("s.W1.weight"), w.weight("s.W1.bias"))));
    const at::Tensor b = with_ones(at::relu(at::linear(x, w.weight("s.W2.weight"), w.weight("s.W2.bias"))));
    // [b, i, j, o] = sum over p, q of a[b, i, p] W[p, q, o] b[b, j, q] + bias[o]: i the first side, j the second.
    const at::Tensor expected =
        at::einsum("bip,pqo,bjq->bijo", {a, w.weight("s.scorer.W_bilin.weight"), b}) + w.weight("s.scorer.W_bilin.bias");
    const at::Tensor scores = scorer(scorer.sides(x));
    ASSERT_EQ(scores.sizes(), (std::vector<std::int64_t>{2, 4, 4, 5}));
    EXPECT_TRUE(at::allclose(scores, expected, 1e-5, 1e-5));

    const DeepBiaffine single = layer_test::declared<DeepBiaffine>(one_output(w, 1), "bad: ", "s", 6, 1);
    EXPECT_TRUE(at::allclose(single.single(single.single_sides(x)), expected.select(3, 1), 1e-5, 1e-5));
}

TEST(NnBiaffine, SidesOfManyPositionsScoreAnyGroupOfThem) {
    c10::InferenceMode guard;
    at::manual_seed(3);
    // Sides are made once for a run of padded sentences and narrowed to each scored group: a group's
    // scores must be those of its own inputs, for the relation scorer and for a one-output one.
    const Weights w = deep_biaffine_weights(4, 6, 3);
    const DeepBiaffine scorer = layer_test::declared<DeepBiaffine>(w, "bad: ", "s", 6, 3);
    const DeepBiaffine single = layer_test::declared<DeepBiaffine>(one_output(w, 0), "bad: ", "s", 6, 1);
    const at::Tensor x = at::randn({4, 7, 6});
    const DeepBiaffine::Sides sides = scorer.sides(x);
    const DeepBiaffine::Sides single_sides = single.single_sides(x);
    const at::Tensor group = x.narrow(0, 1, 2).narrow(1, 0, 5);
    EXPECT_TRUE(at::allclose(scorer(sides.narrow(1, 2, 5)), scorer(scorer.sides(group)), 1e-6, 1e-6));
    EXPECT_TRUE(at::allclose(single.single(single_sides.narrow(1, 2, 5)), single.single(single.single_sides(group)),
                             1e-6, 1e-6));
}

TEST(NnBiaffine, WideScorersGiveTheValuesOfOneProduct) {
    c10::InferenceMode guard;
    at::manual_seed(5);
    // A relation scorer's size: 50 outputs of 101 columns each, five blocks of the first product, against
    // that product taken whole. Blocks and whole product are both the maths library's, whose rounding of a
    // block depends on the kernels it picks for the CPU and on where it cuts: equal within rounding, here
    // 1e-5 of scores that run to tens.
    const Weights w = deep_biaffine_weights(100, 8, 50);
    const DeepBiaffine scorer = layer_test::declared<DeepBiaffine>(w, "bad: ", "s", 8, 50);
    const at::Tensor laid_out = w.weight("s.scorer.W_bilin.weight").permute({0, 2, 1}).contiguous().view({101, 50 * 101});
    // One to three rows take the library's small-product path, which blocks must not reach. A scratch kept
    // across the calls grows at 21 rows and is reused, in part, by the 5 rows after them: stale columns
    // left in it would show here.
    at::Tensor scratch;
    for (const auto& shape : std::vector<std::vector<std::int64_t>>{{1, 1}, {1, 2}, {1, 3}, {1, 4}, {3, 7}, {1, 5}}) {
        const at::Tensor x = at::randn({shape[0], shape[1], 8});
        const at::Tensor a = with_ones(at::relu(at::linear(x, w.weight("s.W1.weight"), w.weight("s.W1.bias"))));
        const at::Tensor b = with_ones(at::relu(at::linear(x, w.weight("s.W2.weight"), w.weight("s.W2.bias"))));
        const at::Tensor t = at::matmul(a, laid_out).view({shape[0], shape[1] * 50, 101});
        const at::Tensor expected = at::bmm(t, b.transpose(1, 2)).view({shape[0], shape[1], 50, shape[1]}).permute({0, 1, 3, 2}) +
                                    w.weight("s.scorer.W_bilin.bias");
        EXPECT_TRUE(at::allclose(scorer(scorer.sides(x)), expected, 1e-5, 1e-4)) << shape[0] << " x " << shape[1];
        const at::Tensor kept = scorer(scorer.sides(x), &scratch);
        EXPECT_TRUE(kept.is_contiguous());
        EXPECT_TRUE(at::allclose(kept, expected, 1e-5, 1e-4)) << shape[0] << " x " << shape[1] << " with a scratch";
    }
}

TEST(NnBiaffine, EmbeddedFormEqualsThePlainOne) {
    c10::InferenceMode guard;
    at::manual_seed(8);
    const at::Tensor table = at::randn({6, 3});
    std::vector<Biaffine> scorers = {Biaffine(at::randn({4, 5, 4}), at::randn({4})),
                                     Biaffine(at::randn({2, 5, 4}), at::randn({2}))};
    bool ok = false;
    const EmbeddedBiaffine folded(scorers, table, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(folded.outputs(), 6);
    const at::Tensor a = at::randn({7, 4});
    const std::vector<std::int64_t> classes = {5, 0, 2, 2, 5, 1, 0};
    const at::Tensor e = at::embedding(table, at::tensor(classes, at::kLong));
    const at::Tensor expected = at::cat({scorers[0](a, e), scorers[1](a, e)}, 1);
    EXPECT_TRUE(at::allclose(folded(a, classes), expected, 1e-5, 1e-5));

    // A scorer whose second side does not fit the table is refused.
    const EmbeddedBiaffine refused({Biaffine(at::randn({4, 5, 3}), at::randn({4}))}, table, ok);
    EXPECT_FALSE(ok);
}

}  // namespace
