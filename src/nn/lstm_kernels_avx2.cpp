// The LSTM kernels for AVX2 with FMA (8 lanes). Compiled for that instruction set whatever the build's
// target is, and only ever called after the CPU was found to run it.

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#pragma GCC target("avx2,fma")
#include <immintrin.h>

#include "nn/lstm_kernels_body.hpp"

namespace quorvel::nn::kernel {
namespace {

struct Avx2 {
    using V = __m256;
    static constexpr int L = 8;
    // Sixteen registers: two rows' accumulators and a panel row.
    static constexpr int R = 2;

    static V load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
    static void store_first(float* p, V v, int n) {
        const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        _mm256_maskstore_ps(p, _mm256_cmpgt_epi32(_mm256_set1_epi32(n), lanes), v);
    }
    static V zero() { return _mm256_setzero_ps(); }
    static V set1(float x) { return _mm256_set1_ps(x); }
    static V fma(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
    static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
    static V add(V a, V b) { return _mm256_add_ps(a, b); }

    // As the AVX-512 variant, with the exponent put in through the float's bits.
    static V exp(V x) {
        x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-87.3f)), _mm256_set1_ps(88.3f));
        const V n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                    _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        V r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
        r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
        V p = _mm256_set1_ps(1.9875691500e-4f);
        p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
        p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
        p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
        p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
        p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
        p = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
        const __m256i scale =
            _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
        return _mm256_mul_ps(p, _mm256_castsi256_ps(scale));
    }
    // 1 / d from the 12-bit estimate and one Newton step.
    static V reciprocal(V d) {
        const V e = _mm256_rcp_ps(d);
        return _mm256_mul_ps(e, _mm256_fnmadd_ps(d, e, _mm256_set1_ps(2.0f)));
    }
    static V sigmoid(V x) {
        return reciprocal(_mm256_add_ps(_mm256_set1_ps(1.0f), exp(_mm256_sub_ps(_mm256_setzero_ps(), x))));
    }
    static V tanh(V x) {
        const V sign_bit = _mm256_set1_ps(-0.0f);
        const V magnitude = _mm256_andnot_ps(sign_bit, x);
        const V e = exp(_mm256_mul_ps(magnitude, _mm256_set1_ps(-2.0f)));
        const V one = _mm256_set1_ps(1.0f);
        const V t = _mm256_mul_ps(_mm256_sub_ps(one, e), reciprocal(_mm256_add_ps(one, e)));
        return _mm256_or_ps(t, _mm256_and_ps(x, sign_bit));
    }
};

const Kernels table{"avx2", Avx2::L, &project<Avx2>, &step<Avx2>};

}  // namespace

const Kernels* avx2_kernels() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? &table : nullptr;
}

}  // namespace quorvel::nn::kernel

#else
#include "nn/lstm_kernels.hpp"
namespace quorvel::nn::kernel {
const Kernels* avx2_kernels() { return nullptr; }
}  // namespace quorvel::nn::kernel
#endif
