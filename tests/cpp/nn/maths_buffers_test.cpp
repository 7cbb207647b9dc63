// Giving a thread's matrix buffers back: the release is found wherever LibTorch carries MKL, and products
// keep their values after it, in the releasing thread and in threads computing while it releases.

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "nn/maths_buffers.hpp"

namespace {

TEST(NnMathsBuffers, FoundWhereverLibTorchCarriesMkl) {
    EXPECT_EQ(quorvel::nn::maths_buffers_releasable(), at::hasMKL());
}

TEST(NnMathsBuffers, ProductsKeepTheirValuesAcrossReleases) {
    c10::InferenceMode guard;
    at::manual_seed(5);
    // Shapes of a highway layer and of a wide scorer, both large enough to be packed; the first factor is
    // scaled so that products are of order one. Another thread may get another thread count from the maths
    // library, which may sum in another order: products are compared within rounding, which a product read
    // from a released buffer is far outside.
    const std::vector<std::pair<at::Tensor, at::Tensor>> products = {
        {at::randn({300, 800}) / std::sqrt(800.0), at::randn({800, 800})},
        {at::randn({60, 101}) / std::sqrt(101.0), at::randn({101, 5050})},
    };
    std::vector<at::Tensor> expected;
    for (const auto& [a, b] : products) expected.push_back(at::mm(a, b));

    std::atomic<int> mismatches{0};
    auto work = [&](bool release) {
        c10::InferenceMode thread_guard;
        for (int round = 0; round < 6; ++round) {
            for (std::size_t i = 0; i < products.size(); ++i) {
                if (!at::allclose(at::mm(products[i].first, products[i].second), expected[i], 1e-5, 1e-5)) ++mismatches;
                if (release) quorvel::nn::release_maths_buffers();
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(work, t % 2 == 0);
    for (std::thread& thread : threads) thread.join();
    work(true);
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
