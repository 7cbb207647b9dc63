// The linear layer against LibTorch's own, on inputs of many rows (multiplied a block of rows at a time)
// and few, with and without a bias.

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>
#include <gtest/gtest.h>

#include "nn/linear.hpp"

namespace {

using quorvel::nn::Linear;

TEST(NnLinear, ManyRowsGiveLibTorchsResult) {
    c10::InferenceMode guard;
    at::manual_seed(5);
    const at::Tensor weight = at::randn({7, 9});
    const at::Tensor bias = at::randn({7});
    struct Case {
        std::vector<std::int64_t> sizes;
        bool with_bias;
    };
    // Rows of 1, at the block size, one past it, and several blocks with a short last one; 2-d and 3-d.
    const Case cases[] = {{{1, 9}, true}, {{256, 9}, true}, {{257, 9}, true}, {{3, 300, 9}, true},
                          {{3, 300, 9}, false}, {{700, 9}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sizes.size() == 2 ? c.sizes[0] : c.sizes[0] * c.sizes[1]);
        const at::Tensor x = at::randn(c.sizes);
        const Linear layer(weight, c.with_bias ? bias : at::Tensor());
        const at::Tensor expected = c.with_bias ? at::linear(x, weight, bias) : at::linear(x, weight);
        const at::Tensor got = layer(x);
        ASSERT_EQ(got.sizes(), expected.sizes());
        EXPECT_TRUE(at::allclose(got, expected, 1e-6, 1e-6));
    }
    // A strided input (a transposed view) and another floating type take the same result.
    const at::Tensor strided = at::randn({9, 400}).t();
    EXPECT_TRUE(at::allclose(Linear(weight, bias)(strided), at::linear(strided, weight, bias), 1e-6, 1e-6));
    const at::Tensor doubles = at::randn({400, 9}, at::kDouble);
    const Linear wide(weight.to(at::kDouble), bias.to(at::kDouble));
    EXPECT_TRUE(at::allclose(wide(doubles), at::linear(doubles, weight.to(at::kDouble), bias.to(at::kDouble))));
}

}  // namespace
