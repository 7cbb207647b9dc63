// The LSTM kernels for NEON (4 lanes), which every 64-bit ARM CPU has: compiled on ARM64 only.

#if defined(__aarch64__)
#include <arm_neon.h>

#include "nn/lstm_kernels_body.hpp"

namespace quorvel::nn::kernel {
namespace {

struct Neon {
    using V = float32x4_t;
    static constexpr int L = 4;
    // Thirty-two registers: six rows' accumulators (24) and a panel row (4) leave four for the rows' inputs.
    static constexpr int R = 6;

    static V load(const float* p) { return vld1q_f32(p); }
    static void store(float* p, V v) { vst1q_f32(p, v); }
    // The first n (1 to 3) lanes.
    static void store_first(float* p, V v, int n) {
        if (n >= 2) {
            vst1_f32(p, vget_low_f32(v));
            if (n == 3) vst1q_lane_f32(p + 2, v, 2);
        } else {
            vst1q_lane_f32(p, v, 0);
        }
    }
    static V zero() { return vdupq_n_f32(0.0f); }
    static V set1(float x) { return vdupq_n_f32(x); }
    static V fma(V a, V b, V c) { return vfmaq_f32(c, a, b); }
    static V mul(V a, V b) { return vmulq_f32(a, b); }
    static V add(V a, V b) { return vaddq_f32(a, b); }

    // As the x86 variants: the same clamp, range reduction and polynomial, the exponent put in through
    // the float's bits.
    static V exp(V x) {
        x = vminq_f32(vmaxq_f32(x, vdupq_n_f32(-87.3f)), vdupq_n_f32(88.3f));
        const V n = vrndnq_f32(vmulq_f32(x, vdupq_n_f32(1.44269504088896341f)));
        V r = vfmsq_f32(x, n, vdupq_n_f32(0.693359375f));
        r = vfmsq_f32(r, n, vdupq_n_f32(-2.12194440e-4f));
        V p = vdupq_n_f32(1.9875691500e-4f);
        p = vfmaq_f32(vdupq_n_f32(1.3981999507e-3f), p, r);
        p = vfmaq_f32(vdupq_n_f32(8.3334519073e-3f), p, r);
        p = vfmaq_f32(vdupq_n_f32(4.1665795894e-2f), p, r);
        p = vfmaq_f32(vdupq_n_f32(1.6666665459e-1f), p, r);
        p = vfmaq_f32(vdupq_n_f32(5.0000001201e-1f), p, r);
        p = vfmaq_f32(vaddq_f32(r, vdupq_n_f32(1.0f)), p, vmulq_f32(r, r));
        // n is whole, so the truncating conversion is exact.
        const int32x4_t scale = vshlq_n_s32(vaddq_s32(vcvtq_s32_f32(n), vdupq_n_s32(127)), 23);
        return vmulq_f32(p, vreinterpretq_f32_s32(scale));
    }
    // 1 / d within two units in the last place, from the 8-bit estimate and two Newton steps (16, then 24
    // bits) rather than a division: the divider takes one every several cycles on many ARM cores, while
    // these run in the FMA pipes.
    static V reciprocal(V d) {
        V e = vrecpeq_f32(d);
        e = vmulq_f32(e, vrecpsq_f32(d, e));
        return vmulq_f32(e, vrecpsq_f32(d, e));
    }
    static V sigmoid(V x) { return reciprocal(vaddq_f32(vdupq_n_f32(1.0f), exp(vnegq_f32(x)))); }
    // tanh |x| = (1 - e) / (1 + e) with e = e^(-2|x|), then the sign of x.
    static V tanh(V x) {
        const V e = exp(vmulq_f32(vabsq_f32(x), vdupq_n_f32(-2.0f)));
        const V one = vdupq_n_f32(1.0f);
        const V t = vmulq_f32(vsubq_f32(one, e), reciprocal(vaddq_f32(one, e)));
        return vbslq_f32(vdupq_n_u32(0x80000000u), x, t);
    }
};

const Kernels table{"neon", Neon::L, &project<Neon>, &step<Neon>};

}  // namespace

const Kernels* neon_kernels() { return &table; }

}  // namespace quorvel::nn::kernel

#else
#include "nn/lstm_kernels.hpp"
namespace quorvel::nn::kernel {
const Kernels* neon_kernels() { return nullptr; }
}  // namespace quorvel::nn::kernel
#endif
