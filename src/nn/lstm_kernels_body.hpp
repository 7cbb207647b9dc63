#pragma once
// The kernels' loops, written once over an instruction-set type S and included by each variant's file.
// S gives the vector type V, its width L, the rows of a full tile R, loads, stores, a partial store,
// fused multiply-add, and the sigmoid and hyperbolic tangent. Only plain code here: see lstm_kernels.hpp.
//
// A tile is R rows by P panels (P * L hidden units, four gates each), one accumulator per row, panel and
// gate, each summed over the inner dimension in order. Full tiles are S::R rows by one panel; the rows
// left over take several panels at once so that enough independent sums keep the FMA pipes busy. Every
// row's arithmetic is the same in every tile shape, so a row's result never depends on its batch.

#include <cstddef>

#include "nn/lstm_kernels.hpp"

namespace quorvel::nn::kernel {
namespace {

template <class S, int R, int P>
struct Tile {
    using V = typename S::V;
    static constexpr int L = S::L;
    V acc[R][P][4];

    // acc += rows[r][0 .. K) x panels p of `weights` ([panels][K][4][L]), from panel `first` on.
    inline void accumulate(const float* const* rows, int K, const float* weights, int first) {
        const std::size_t panel_floats = static_cast<std::size_t>(K) * 4 * L;
        const float* base = weights + static_cast<std::size_t>(first) * panel_floats;
        for (int k = 0; k < K; ++k) {
            V w[P][4];
            for (int p = 0; p < P; ++p) {
                const float* at = base + p * panel_floats + static_cast<std::size_t>(k) * 4 * L;
                for (int q = 0; q < 4; ++q) w[p][q] = S::load(at + q * L);
            }
            for (int r = 0; r < R; ++r) {
                const V x = S::set1(rows[r][k]);
                for (int p = 0; p < P; ++p) {
                    for (int q = 0; q < 4; ++q) acc[r][p][q] = S::fma(x, w[p][q], acc[r][p][q]);
                }
            }
        }
    }
};

template <class S, int R, int P>
inline void project_tile(const GateView& g, int first, const float* const* rows, float* const* out) {
    constexpr int L = S::L;
    Tile<S, R, P> t;
    for (int r = 0; r < R; ++r) {
        for (int p = 0; p < P; ++p) {
            const float* bias = g.bias + static_cast<std::size_t>(first + p) * 4 * L;
            for (int q = 0; q < 4; ++q) t.acc[r][p][q] = S::load(bias + q * L);
        }
    }
    t.accumulate(rows, g.input, g.input_weights, first);
    for (int r = 0; r < R; ++r) {
        for (int p = 0; p < P; ++p) {
            float* o = out[r] + static_cast<std::size_t>(first + p) * 4 * L;
            for (int q = 0; q < 4; ++q) S::store(o + q * L, t.acc[r][p][q]);
        }
    }
}

template <class S, int R, int P>
inline void step_tile(const GateView& g, int first, const float* const* h_prev, const float* const* projected,
                      float* const* h_out, float* const* c) {
    using V = typename S::V;
    constexpr int L = S::L;
    Tile<S, R, P> t;
    for (int r = 0; r < R; ++r) {
        for (int p = 0; p < P; ++p) {
            const float* from = projected[r] + static_cast<std::size_t>(first + p) * 4 * L;
            for (int q = 0; q < 4; ++q) t.acc[r][p][q] = S::load(from + q * L);
        }
    }
    t.accumulate(h_prev, g.hidden, g.recurrent_weights, first);
    for (int p = 0; p < P; ++p) {
        const int unit = (first + p) * L;
        const int valid = g.hidden - unit < L ? g.hidden - unit : L;
        for (int r = 0; r < R; ++r) {
            const V i = S::sigmoid(t.acc[r][p][0]);
            const V f = S::sigmoid(t.acc[r][p][1]);
            const V candidate = S::tanh(t.acc[r][p][2]);
            const V o = S::sigmoid(t.acc[r][p][3]);
            float* cell = c[r] + unit;
            const V next = S::fma(f, S::load(cell), S::mul(i, candidate));
            S::store(cell, next);
            const V h = S::mul(o, S::tanh(next));
            if (valid == L) {
                S::store(h_out[r] + unit, h);
            } else {
                S::store_first(h_out[r] + unit, h, valid);
            }
        }
    }
}

// Panels a tile of r left-over rows takes at once: about as many accumulators as a full tile.
template <class S>
constexpr int tail_panels(int r) {
    const int p = S::R / r;
    return p < 1 ? 1 : (p > 4 ? 4 : p);
}

// Full tiles: panels outside and rows inside, so that a panel's weights stay in the first-level cache
// across the rows. Then the left-over rows, several panels at a time.
template <class S, class Full, class Tail>
inline void over_tiles(int panels, std::size_t count, Full full, Tail tail) {
    constexpr int R = S::R;
    const std::size_t whole = count / R * R;
    for (int p = 0; p < panels; ++p) {
        for (std::size_t r = 0; r < whole; r += R) full(p, r);
    }
    if (whole < count) tail(static_cast<int>(count - whole), whole);
}

template <class S, int T>
inline void project_tail(const GateView& g, int panels, const float* const* rows, float* const* out) {
    constexpr int P = tail_panels<S>(T);
    int p = 0;
    for (; p + P <= panels; p += P) project_tile<S, T, P>(g, p, rows, out);
    for (; p < panels; ++p) project_tile<S, T, 1>(g, p, rows, out);
}

template <class S, int T>
inline void step_tail(const GateView& g, int panels, const float* const* h_prev, const float* const* projected,
                      float* const* h_out, float* const* c) {
    constexpr int P = tail_panels<S>(T);
    int p = 0;
    for (; p + P <= panels; p += P) step_tile<S, T, P>(g, p, h_prev, projected, h_out, c);
    for (; p < panels; ++p) step_tile<S, T, 1>(g, p, h_prev, projected, h_out, c);
}

// Dispatches a tail of n rows (1 <= n < S::R <= 8) to its compile-time size.
template <class S, class F>
inline void by_tail_size(int n, F f) {
    static_assert(S::R >= 1 && S::R <= 8, "full tiles of one to eight rows");
    switch (n) {
        case 1: f.template operator()<1>(); break;
        case 2: if constexpr (S::R > 2) f.template operator()<2>(); break;
        case 3: if constexpr (S::R > 3) f.template operator()<3>(); break;
        case 4: if constexpr (S::R > 4) f.template operator()<4>(); break;
        case 5: if constexpr (S::R > 5) f.template operator()<5>(); break;
        case 6: if constexpr (S::R > 6) f.template operator()<6>(); break;
        case 7: if constexpr (S::R > 7) f.template operator()<7>(); break;
        default: break;
    }
}

template <class S>
struct ProjectTail {
    const GateView& g;
    int panels;
    const float* const* rows;
    float* const* out;
    template <int T>
    void operator()() const {
        project_tail<S, T>(g, panels, rows, out);
    }
};

template <class S>
struct StepTail {
    const GateView& g;
    int panels;
    const float* const* h_prev;
    const float* const* projected;
    float* const* h_out;
    float* const* c;
    template <int T>
    void operator()() const {
        step_tail<S, T>(g, panels, h_prev, projected, h_out, c);
    }
};

template <class S>
void project(const GateView& g, const float* const* rows, std::size_t count, float* const* out) {
    const int panels = g.padded / S::L;
    over_tiles<S>(
        panels, count, [&](int p, std::size_t r) { project_tile<S, S::R, 1>(g, p, rows + r, out + r); },
        [&](int n, std::size_t r) { by_tail_size<S>(n, ProjectTail<S>{g, panels, rows + r, out + r}); });
}

template <class S>
void step(const GateView& g, const float* const* h_prev, const float* const* projected, std::size_t count,
          float* const* h_out, float* const* c) {
    const int panels = g.padded / S::L;
    over_tiles<S>(
        panels, count,
        [&](int p, std::size_t r) { step_tile<S, S::R, 1>(g, p, h_prev + r, projected + r, h_out + r, c + r); },
        [&](int n, std::size_t r) {
            by_tail_size<S>(n, StepTail<S>{g, panels, h_prev + r, projected + r, h_out + r, c + r});
        });
}

}  // namespace
}  // namespace quorvel::nn::kernel
