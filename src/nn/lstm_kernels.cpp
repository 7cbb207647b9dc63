/*
 * Picks the LSTM kernels once, trying AVX-512, AVX2 and NEON in turn before the portable variant.
 */
#include "nn/lstm_kernels.hpp"

namespace quorvel::nn::kernel {

const Kernels& kernels() {
    // As a function-local static, the CPU probing runs only on the first call, even with threads
    // racing.
    static const Kernels* const best = [] {
        if (const Kernels* k = avx512_kernels()) return k;
        if (const Kernels* k = avx2_kernels()) return k;
        if (const Kernels* k = neon_kernels()) return k;
        return portable_kernels();
    }();
    return *best;
}

}  // namespace quorvel::nn::kernel
