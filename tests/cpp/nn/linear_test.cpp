// A linear layer's product in row blocks has the bits of the library's one product over all rows.

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>
#include <gtest/gtest.h>

#include <vector>

#include "nn/linear.hpp"

namespace {

using quorvel::nn::Linear;

TEST(NnLinear, RowBlocksGiveTheWholeProductsBits) {
    c10::InferenceMode guard;
    at::manual_seed(4);
    const at::Tensor weight = at::randn({96, 80});
    const at::Tensor bias = at::randn({96});
    // Around the block size and its multiples, where a remainder of under four rows would take another path.
    constexpr std::int64_t k = Linear::kRowBlock;
    for (const std::int64_t rows : {std::int64_t{1}, std::int64_t{3}, k, k + 1, k + 2, k + 3, k + 4, k + 5, 2 * k - 1,
                                    2 * k, 2 * k + 2, 2 * k + 3, 2 * k + 4, 3 * k + 36}) {
        const at::Tensor x = at::randn({rows, 80});
        for (const bool with_bias : {true, false}) {
            SCOPED_TRACE(testing::Message() << rows << " rows, bias " << with_bias);
            const Linear layer(weight, with_bias ? bias : at::Tensor());
            const at::Tensor expected = with_bias ? at::linear(x, weight, bias) : at::linear(x, weight);
            EXPECT_TRUE(at::equal(layer(x), expected));
        }
    }
    // Leading dimensions are kept, as the library's linear keeps them.
    const at::Tensor batch = at::randn({3, k / 2 + 1, 80});
    const at::Tensor out = Linear(weight, bias)(batch);
    ASSERT_EQ(out.sizes(), (std::vector<std::int64_t>{3, k / 2 + 1, 96}));
    EXPECT_TRUE(at::equal(out, at::linear(batch, weight, bias)));
}

}  // namespace
