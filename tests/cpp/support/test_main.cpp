// The test binary's main: one intra-op thread for every test. LibTorch's default team spins at its
// barriers, so on a busy machine (or beside other test processes) tiny tensor calls slow down by orders
// of magnitude; a test that measures threads sets its own count.
//
// ctest runs the claims that must hold on every CPU again under each ATen CPU capability
// (ATEN_CPU_CAPABILITY). LibTorch takes the variable at its word, so a capability the CPU lacks would
// stop on its first instruction: such a run is skipped instead, with the skip code ctest is told of. A
// value LibTorch ignores would run the best kernels under another name, so the binary refuses it.

#include <ATen/Parallel.h>
#include <ATen/Version.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kSkipped = 77;  // the SKIP_RETURN_CODE of the capability runs

// Whether this CPU runs the kernels of `capability` (lower case), as LibTorch's own choice requires them.
bool cpu_runs(const std::string& capability) {
    if (capability == "default") return true;
#if defined(__x86_64__) || defined(__i386__)
    if (capability == "avx2") return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (capability == "avx512") {
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
               __builtin_cpu_supports("fma");
    }
#endif
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const char* requested = std::getenv("ATEN_CPU_CAPABILITY");
    if (requested != nullptr && *requested != '\0') {
        // LibTorch reads the names in lower case only.
        const std::string capability = requested;
        if (capability != "default" && capability != "avx2" && capability != "avx512") {
            std::fprintf(stderr, "ATEN_CPU_CAPABILITY=%s is none of default, avx2, avx512\n", requested);
            return 1;
        }
        if (!cpu_runs(capability)) {
            std::printf("skipped: this CPU cannot run the ATen capability %s\n", capability.c_str());
            return kSkipped;
        }
        std::string running = at::get_cpu_capability();
        for (char& c : running) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (running == "no avx") running = "default";  // how some LibTorch builds name the portable kernels
        if (running != capability) {
            std::fprintf(stderr, "ATEN_CPU_CAPABILITY=%s, but ATen runs %s\n", requested, running.c_str());
            return 1;
        }
        std::printf("ATen CPU capability: %s\n", at::get_cpu_capability().c_str());
    }
    at::set_num_threads(1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
