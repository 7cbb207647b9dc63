#pragma once
// The kernels' loops, written once over an instruction-set type S and included by each variant's file.
// S gives the vector type V, its width L, the rows of a full tile R, loads, stores, a partial store,
// fused multiply-add, and the sigmoid and hyperbolic tangent. Only plain code here: see lstm_kernels.hpp.
//
// A tile is R rows by P panels (P * L hidden units, four gates each), one accumulator per row, panel and
// gate, each summed over the inner dimension in order. Full tiles are S::R rows by one panel; the rows
// left over take several panels at once so that enough independent sums keep the FMA pipes busy. Every
// row's arithmetic is the same in every tile shape, so a row's result never depends on its batch.
//
// Every loop over a tile's rows, panels or gates is unrolled completely (`unroll 8` is more than any of them
// counts), so that the accumulator and weight arrays become registers. Left to itself, GCC 12 on ARM64
// keeps them in memory and stores every accumulator at every step of the inner loop: its fused
// multiply-add intrinsic is a call that the pass moving such stores out of loops gives up on.

#include <cstddef>

#include "nn/lstm_kernels.hpp"

namespace quorvel::nn::kernel {
namespace {

constexpr int kLineFloats = 16;  // floats in a 64-byte cache line

// Cache lines of weights to fetch while a tile works, one per step of its inner loop.
struct Ahead {
    const float* lines = nullptr;
    int count = 0;
};

template <class S, int R, int P>
struct Tile {
    using V = typename S::V;
    static constexpr int L = S::L;
    V acc[R][P][4];

    // acc += rows[r][0 .. K) x panels p of `weights` ([panels][K][4][L]), from panel `first` on, fetching
    // `ahead` meanwhile.
    inline void accumulate(const float* const* rows, int K, const float* weights, int first, const Ahead& ahead) {
        const std::size_t panel_floats = static_cast<std::size_t>(K) * 4 * L;
        const float* base = weights + static_cast<std::size_t>(first) * panel_floats;
        // Unrolled by four the loop runs about 10% faster at every width measured; each accumulator still
        // sums in order, so the results are the same bits.
#pragma GCC unroll 4
        for (int k = 0; k < K; ++k) {
            if (k < ahead.count) __builtin_prefetch(ahead.lines + static_cast<std::size_t>(k) * kLineFloats, 0, 2);
            V w[P][4];
#pragma GCC unroll 8
            for (int p = 0; p < P; ++p) {
                const float* at = base + p * panel_floats + static_cast<std::size_t>(k) * 4 * L;
#pragma GCC unroll 8
                for (int q = 0; q < 4; ++q) w[p][q] = S::load(at + q * L);
            }
#pragma GCC unroll 8
            for (int r = 0; r < R; ++r) {
                const V x = S::set1(rows[r][k]);
#pragma GCC unroll 8
                for (int p = 0; p < P; ++p) {
#pragma GCC unroll 8
                    for (int q = 0; q < 4; ++q) acc[r][p][q] = S::fma(x, w[p][q], acc[r][p][q]);
                }
            }
        }
    }
};

// Tiles are functions of their own, so that the inner loop's registers are allocated without the
// surrounding loops' values (inlined, an accumulator spills to the stack).
template <class S, int R, int P>
__attribute__((noinline)) void project_tile(const GateView& g, int first, const float* const* rows, float* const* out,
                                            const Ahead& ahead = {}) {
    constexpr int L = S::L;
    Tile<S, R, P> t;
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
#pragma GCC unroll 8
        for (int p = 0; p < P; ++p) {
            const float* bias = g.bias + static_cast<std::size_t>(first + p) * 4 * L;
#pragma GCC unroll 8
            for (int q = 0; q < 4; ++q) t.acc[r][p][q] = S::load(bias + q * L);
        }
    }
    t.accumulate(rows, g.input, g.input_weights, first, ahead);
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
#pragma GCC unroll 8
        for (int p = 0; p < P; ++p) {
            float* o = out[r] + static_cast<std::size_t>(first + p) * 4 * L;
#pragma GCC unroll 8
            for (int q = 0; q < 4; ++q) S::store(o + q * L, t.acc[r][p][q]);
        }
    }
}

template <class S, int R, int P>
__attribute__((noinline)) void step_tile(const GateView& g, int first, const float* const* h_prev,
                                         const float* const* projected, float* const* h_out, float* const* c,
                                         const Ahead& ahead = {}) {
    using V = typename S::V;
    constexpr int L = S::L;
    Tile<S, R, P> t;
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
#pragma GCC unroll 8
        for (int p = 0; p < P; ++p) {
            const float* from = projected[r] + static_cast<std::size_t>(first + p) * 4 * L;
#pragma GCC unroll 8
            for (int q = 0; q < 4; ++q) t.acc[r][p][q] = S::load(from + q * L);
        }
    }
    t.accumulate(h_prev, g.hidden, g.recurrent_weights, first, ahead);
#pragma GCC unroll 8
    for (int p = 0; p < P; ++p) {
        const int unit = (first + p) * L;
        const int valid = g.hidden - unit < L ? g.hidden - unit : L;
#pragma GCC unroll 8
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

// Panels outside and rows inside, so that a panel's weights ([panels][inner][4][L] from `weights`) are read
// from memory once per call and come from the cache for the other rows: the full tiles of a panel, and the
// left-over rows, which take several panels at once, after the full tiles of those panels. While a panel's
// full tiles work, they fetch the next panel, each its share, so that reading the weights from memory
// overlaps the arithmetic. `full(p, r, ahead)` runs the full tile of rows r.. on panel p; `tail(p, n)`
// the left-over rows on panels p .. p + n.
template <class S, class Full, class Tail>
inline void over_tiles(int panels, int inner, const float* weights, std::size_t count, int tail_width, Full full,
                       Tail tail) {
    constexpr int R = S::R;
    const std::size_t whole = count / R * R;
    const std::size_t tiles = whole / R;
    const std::size_t panel_floats = static_cast<std::size_t>(inner) * 4 * S::L;
    const std::size_t lines = panel_floats / kLineFloats;
    const std::size_t share = tiles == 0 ? 0 : (lines + tiles - 1) / tiles;
    const int width = whole < count ? tail_width : 1;
    for (int p = 0; p < panels; p += width) {
        const int n = panels - p < width ? panels - p : width;
        for (int q = p; q < p + n; ++q) {
            const float* next = weights + static_cast<std::size_t>(q + 1) * panel_floats;
            for (std::size_t t = 0; t < tiles; ++t) {
                Ahead ahead;
                const std::size_t from = t * share;
                if (q + 1 < panels && from < lines) {
                    const std::size_t count_lines = lines - from < share ? lines - from : share;
                    ahead = {next + from * kLineFloats,
                             static_cast<int>(count_lines < static_cast<std::size_t>(inner) ? count_lines : inner)};
                }
                full(q, t * R, ahead);
            }
        }
        if (whole < count) tail(p, n);
    }
}

// Left-over rows, a tile of T rows over panels p .. p + n: all at once when n is the tile's width.
template <class S, int T>
inline void project_tail(const GateView& g, int p, int n, const float* const* rows, float* const* out) {
    constexpr int P = tail_panels<S>(T);
    if (n == P) {
        project_tile<S, T, P>(g, p, rows, out);
        return;
    }
    for (int q = p; q < p + n; ++q) project_tile<S, T, 1>(g, q, rows, out);
}

template <class S, int T>
inline void step_tail(const GateView& g, int p, int n, const float* const* h_prev, const float* const* projected,
                      float* const* h_out, float* const* c) {
    constexpr int P = tail_panels<S>(T);
    if (n == P) {
        step_tile<S, T, P>(g, p, h_prev, projected, h_out, c);
        return;
    }
    for (int q = p; q < p + n; ++q) step_tile<S, T, 1>(g, q, h_prev, projected, h_out, c);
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
    int p;
    int n;
    const float* const* rows;
    float* const* out;
    template <int T>
    void operator()() const {
        project_tail<S, T>(g, p, n, rows, out);
    }
};

template <class S>
struct StepTail {
    const GateView& g;
    int p;
    int n;
    const float* const* h_prev;
    const float* const* projected;
    float* const* h_out;
    float* const* c;
    template <int T>
    void operator()() const {
        step_tail<S, T>(g, p, n, h_prev, projected, h_out, c);
    }
};

template <class S>
void project(const GateView& g, const float* const* rows, std::size_t count, float* const* out) {
    const int panels = g.padded / S::L;
    const std::size_t r = count / S::R * S::R;
    const int left = static_cast<int>(count - r);
    over_tiles<S>(
        panels, g.input, g.input_weights, count, left > 0 ? tail_panels<S>(left) : 1,
        [&](int p, std::size_t first, const Ahead& ahead) {
            project_tile<S, S::R, 1>(g, p, rows + first, out + first, ahead);
        },
        [&](int p, int n) { by_tail_size<S>(left, ProjectTail<S>{g, p, n, rows + r, out + r}); });
}

template <class S>
void step(const GateView& g, const float* const* h_prev, const float* const* projected, std::size_t count,
          float* const* h_out, float* const* c) {
    const int panels = g.padded / S::L;
    const std::size_t r = count / S::R * S::R;
    const int left = static_cast<int>(count - r);
    over_tiles<S>(
        panels, g.hidden, g.recurrent_weights, count, left > 0 ? tail_panels<S>(left) : 1,
        [&](int p, std::size_t first, const Ahead& ahead) {
            step_tile<S, S::R, 1>(g, p, h_prev + first, projected + first, h_out + first, c + first, ahead);
        },
        [&](int p, int n) {
            by_tail_size<S>(left, StepTail<S>{g, p, n, h_prev + r, projected + r, h_out + r, c + r});
        });
}

}  // namespace
}  // namespace quorvel::nn::kernel
