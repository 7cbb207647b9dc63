// The test binary's main: one intra-op thread for every test. LibTorch's default team spins at its
// barriers, so on a busy machine (or beside other test processes) tiny tensor calls slow down by orders
// of magnitude; a test that measures threads sets its own count.

#include <ATen/Parallel.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    at::set_num_threads(1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
