#pragma once
// Biaffine scorers over bundle weights. Each input gets a constant 1 appended as a last feature.
// - Biaffine: one pair of vectors per row, W [classes, A + 1, B + 1] and bias [classes] (LibTorch's bilinear
//   layout): [N, A] and [N, B] to [N, classes].
// - DeepBiaffine: every pair of positions of a sequence, after a ReLU projection of each side
//   (W1 for the first position, W2 for the second); W [D1, D2, O], bias [O]: [B, L, E] to [B, L, L, O].

#include <ATen/core/Tensor.h>

#include <string>
#include <string_view>

#include "nn/linear.hpp"

namespace quorvel::nn {

class Biaffine {
public:
    Biaffine() = default;
    Biaffine(at::Tensor weight, at::Tensor bias) : weight_(std::move(weight)), bias_(std::move(bias)) {}

    // "<prefix>.weight" and "<prefix>.bias".
    template <class Weights>
    static Biaffine from(const Weights& weights, std::string_view prefix) {
        const std::string base(prefix);
        return Biaffine(weights.weight(base + ".weight"), weights.weight(base + ".bias"));
    }

    at::Tensor operator()(const at::Tensor& a, const at::Tensor& b) const;

    const at::Tensor& weight() const noexcept { return weight_; }

private:
    at::Tensor weight_;
    at::Tensor bias_;
};

class DeepBiaffine {
public:
    DeepBiaffine() = default;
    DeepBiaffine(Linear first, Linear second, at::Tensor weight, at::Tensor bias);

    // "<prefix>.W1.*", "<prefix>.W2.*", "<prefix>.scorer.W_bilin.weight" and "<prefix>.scorer.W_bilin.bias".
    template <class Weights>
    static DeepBiaffine from(const Weights& weights, std::string_view prefix) {
        const std::string base(prefix);
        return DeepBiaffine(Linear::from(weights, base + ".W1."), Linear::from(weights, base + ".W2."),
                            weights.weight(base + ".scorer.W_bilin.weight"),
                            weights.weight(base + ".scorer.W_bilin.bias"));
    }

    // Entry [b, i, j, o] scores position i (first side) against position j (second side).
    at::Tensor operator()(const at::Tensor& x) const;
    // The same with one output, without its last dimension: [B, L, L].
    at::Tensor single(const at::Tensor& x) const;

    bool defined() const noexcept { return weight_.defined(); }

private:
    Linear first_;
    Linear second_;
    at::Tensor weight_;  // [D1, D2, O]
    at::Tensor bias_;
};

}  // namespace quorvel::nn
