// The LSTM kernels in plain C++, for CPUs without the vector extensions the other variants need: four
// lanes as small arrays, which compilers map onto whatever vector unit the build targets.

#include <cmath>

#include "nn/lstm_kernels_body.hpp"

namespace quorvel::nn::kernel {
namespace {

struct Portable {
    static constexpr int L = 4;
    static constexpr int R = 2;
    struct V {
        float x[L];
    };

    static V load(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
    static void store(float* p, V v) {
        for (int l = 0; l < L; ++l) p[l] = v.x[l];
    }
    static void store_first(float* p, V v, int n) {
        for (int l = 0; l < n; ++l) p[l] = v.x[l];
    }
    static V zero() { return {{0.0f, 0.0f, 0.0f, 0.0f}}; }
    static V set1(float x) { return {{x, x, x, x}}; }
    template <class F>
    static V map(V a, F f) {
        for (float& x : a.x) x = f(x);
        return a;
    }
    static V fma(V a, V b, V c) {
        for (int l = 0; l < L; ++l) c.x[l] += a.x[l] * b.x[l];
        return c;
    }
    static V mul(V a, V b) {
        for (int l = 0; l < L; ++l) a.x[l] *= b.x[l];
        return a;
    }
    static V add(V a, V b) {
        for (int l = 0; l < L; ++l) a.x[l] += b.x[l];
        return a;
    }
    static V sigmoid(V a) { return map(a, [](float x) { return 1.0f / (1.0f + std::exp(-x)); }); }
    static V tanh(V a) { return map(a, [](float x) { return std::tanh(x); }); }
};

const Kernels table{"portable", Portable::L, &project<Portable>, &step<Portable>};

}  // namespace

const Kernels* portable_kernels() { return &table; }

}  // namespace quorvel::nn::kernel
