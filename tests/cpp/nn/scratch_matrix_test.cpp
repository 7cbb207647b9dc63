#include <ATen/ATen.h>
#include <gtest/gtest.h>

#include "nn/scratch_matrix.hpp"

namespace {

using quorvel::nn::scratch_matrix;

// A run of products shares one block: a smaller or equal one reuses it from its start, a larger one or
// one of another dtype gets a block of its own, and every view is contiguous in the requested shape.
TEST(NnScratchMatrix, ReusesItsBlockUntilItIsTooSmallOrOfAnotherDtype) {
    at::Tensor scratch;
    const at::Tensor first = scratch_matrix(scratch, 4, 6, at::kFloat);
    const void* block = scratch.data_ptr();
    EXPECT_EQ(first.sizes(), (std::vector<std::int64_t>{4, 6}));
    EXPECT_EQ(first.data_ptr(), block);
    struct Case {
        std::int64_t rows, columns;
        at::ScalarType dtype;
        bool same_block;
    };
    for (const Case& c : {Case{3, 8, at::kFloat, true}, Case{2, 5, at::kFloat, true}, Case{5, 5, at::kFloat, false},
                          Case{1, 2, at::kDouble, false}}) {
        const at::Tensor view = scratch_matrix(scratch, c.rows, c.columns, at::TensorOptions().dtype(c.dtype));
        EXPECT_EQ(view.sizes(), (std::vector<std::int64_t>{c.rows, c.columns}));
        EXPECT_TRUE(view.is_contiguous());
        EXPECT_EQ(view.scalar_type(), c.dtype);
        EXPECT_EQ(view.data_ptr() == block, c.same_block) << c.rows << " x " << c.columns;
        EXPECT_EQ(view.data_ptr(), scratch.data_ptr());
        block = scratch.data_ptr();
    }
}

}  // namespace
