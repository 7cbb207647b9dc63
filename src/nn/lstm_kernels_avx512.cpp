// The LSTM kernels for AVX-512 (16 lanes). Compiled for that instruction set whatever the build's target
// is, and only ever called after the CPU was found to run it.

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#pragma GCC target("avx512f,avx512dq,avx512vl,avx2,fma")
// GCC 12's AVX-512 headers start some intrinsics from a deliberately undefined register and warn about it.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "nn/lstm_kernels_body.hpp"

namespace quorvel::nn::kernel {
namespace {

struct Avx512 {
    using V = __m512;
    static constexpr int L = 16;
    static constexpr int R = 6;

    static V load(const float* p) { return _mm512_loadu_ps(p); }
    static void store(float* p, V v) { _mm512_storeu_ps(p, v); }
    static void store_first(float* p, V v, int n) {
        _mm512_mask_storeu_ps(p, static_cast<__mmask16>((1u << n) - 1u), v);
    }
    static V zero() { return _mm512_setzero_ps(); }
    static V set1(float x) { return _mm512_set1_ps(x); }
    static V fma(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
    static V mul(V a, V b) { return _mm512_mul_ps(a, b); }
    static V add(V a, V b) { return _mm512_add_ps(a, b); }

    // e^x within about two units in the last place over the clamped range: x = n ln 2 + r with |r| <= ln 2 / 2,
    // a degree-6 polynomial for e^r, and the exponent put in by scaling.
    static V exp(V x) {
        x = _mm512_min_ps(_mm512_max_ps(x, _mm512_set1_ps(-87.3f)), _mm512_set1_ps(88.3f));
        const V n = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f)),
                                         _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        V r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693359375f), x);
        r = _mm512_fnmadd_ps(n, _mm512_set1_ps(-2.12194440e-4f), r);
        V p = _mm512_set1_ps(1.9875691500e-4f);
        p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.3981999507e-3f));
        p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(8.3334519073e-3f));
        p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(4.1665795894e-2f));
        p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.6666665459e-1f));
        p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(5.0000001201e-1f));
        p = _mm512_fmadd_ps(p, _mm512_mul_ps(r, r), _mm512_add_ps(r, _mm512_set1_ps(1.0f)));
        return _mm512_scalef_ps(p, n);
    }
    // 1 / d from the 14-bit estimate and one Newton step.
    static V reciprocal(V d) {
        const V e = _mm512_rcp14_ps(d);
        return _mm512_mul_ps(e, _mm512_fnmadd_ps(d, e, _mm512_set1_ps(2.0f)));
    }
    static V sigmoid(V x) {
        return reciprocal(_mm512_add_ps(_mm512_set1_ps(1.0f), exp(_mm512_sub_ps(_mm512_setzero_ps(), x))));
    }
    // tanh |x| = (1 - e) / (1 + e) with e = e^(-2|x|), then the sign of x.
    static V tanh(V x) {
        const __m512i sign_bit = _mm512_set1_epi32(static_cast<int>(0x80000000u));
        const __m512i bits = _mm512_castps_si512(x);
        const V magnitude = _mm512_castsi512_ps(_mm512_andnot_si512(sign_bit, bits));
        const V e = exp(_mm512_mul_ps(magnitude, _mm512_set1_ps(-2.0f)));
        const V one = _mm512_set1_ps(1.0f);
        const V t = _mm512_mul_ps(_mm512_sub_ps(one, e), reciprocal(_mm512_add_ps(one, e)));
        return _mm512_castsi512_ps(
            _mm512_or_si512(_mm512_castps_si512(t), _mm512_and_si512(bits, sign_bit)));
    }
};

const Kernels table{"avx512", Avx512::L, &project<Avx512>, &step<Avx512>};

}  // namespace

const Kernels* avx512_kernels() {
    __builtin_cpu_init();
    const bool runs = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("fma");
    return runs ? &table : nullptr;
}

}  // namespace quorvel::nn::kernel

#else
#include "nn/lstm_kernels.hpp"
namespace quorvel::nn::kernel {
const Kernels* avx512_kernels() { return nullptr; }
}  // namespace quorvel::nn::kernel
#endif
