#pragma once
// Biaffine scorers over bundle weights. Each input gets a constant 1 appended as a last feature.
// - Biaffine: one pair of vectors per row, W [classes, A + 1, B + 1] and bias [classes] (LibTorch's bilinear
//   layout): [N, A] and [N, B] to [N, classes].
// - DeepBiaffine: every pair of positions of a sequence, after a ReLU projection of each side
//   (W1 for the first position, W2 for the second); W [D1, D2, O], bias [O]: [B, L, E] to [B, L, L, O].

#include <ATen/core/Tensor.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nn/linear.hpp"
#include "nn/tensor_declaration.hpp"

namespace quorvel::nn {

class Biaffine {
public:
    Biaffine() = default;
    Biaffine(at::Tensor weight, at::Tensor bias) : weight_(std::move(weight)), bias_(std::move(bias)) {}

    // Declares "<prefix>.weight" [classes, first, second] (each input's width plus its constant) and
    // "<prefix>.bias" [classes].
    void declare(TensorDeclaration& tensors, const std::string& prefix, Dim classes, Dim first, Dim second);

    at::Tensor operator()(const at::Tensor& a, const at::Tensor& b) const;

    const at::Tensor& weight() const noexcept { return weight_; }
    const at::Tensor& bias() const noexcept { return bias_; }

private:
    at::Tensor weight_;
    at::Tensor bias_;
};

// Several Biaffine scorers over one first input whose second input is always a row of an embedding table
// (a predicted class's embedding). Each class's rows of W are folded with its embedding once, so scoring a
// row costs one matrix product with its class's folded matrix instead of a bilinear form: [N, A] and the
// class of every row to [N, total classes], the scorers' outputs side by side.
class EmbeddedBiaffine {
public:
    EmbeddedBiaffine() = default;
    // Fails (returns false in `ok`) when a scorer's weight is not [classes, A + 1, width + 1] for the
    // table's width and the scorers' common A.
    EmbeddedBiaffine(const std::vector<Biaffine>& scorers, const at::Tensor& table, bool& ok);

    at::Tensor operator()(const at::Tensor& a, const std::vector<std::int64_t>& classes) const;

    std::int64_t outputs() const noexcept { return outputs_; }

private:
    at::Tensor folded_;    // [table rows, A, outputs]
    at::Tensor constant_;  // [table rows, outputs]: the folded ones column plus the biases
    std::int64_t outputs_ = 0;
};

class DeepBiaffine {
public:
    DeepBiaffine() = default;
    DeepBiaffine(Linear first, Linear second, at::Tensor weight, at::Tensor bias);

    // Declares the same: both projections [any, input] with biases, the scorer [D1 + 1, D2 + 1, outputs] over
    // their widths, and its bias [outputs].
    void declare(TensorDeclaration& tensors, const std::string& prefix, Dim input, Dim outputs);

    // What the scores of any pair of positions need from each position alone, [B, L, width] a side:
    // `sides` gives both projections, each with its constant; `single_sides`, for a scorer of one output,
    // the first one already times the scorer's weight. Made over many positions at once, so that the
    // products' weights are packed once for all of them rather than once per group of sentences scored,
    // and narrowed to each group.
    struct Sides {
        at::Tensor first;
        at::Tensor second;
        Sides narrow(std::int64_t first_row, std::int64_t rows, std::int64_t positions) const;
    };
    Sides sides(const at::Tensor& x) const;
    Sides single_sides(const at::Tensor& x) const;

    // From `sides`: entry [b, i, j, o] scores position i (first side) against position j (second side),
    // contiguous. `scratch`, when given, is kept by the caller across calls and holds the wide intermediate
    // (a W), grown as needed, so that a run of calls does not allocate it anew each time.
    at::Tensor operator()(const Sides& sides, at::Tensor* scratch = nullptr) const;
    // The same with one output from `single_sides`, without its last dimension: [B, L, L].
    at::Tensor single(const Sides& sides) const;

    bool defined() const noexcept { return weight_.defined(); }

private:
    Linear first_;
    Linear second_;
    at::Tensor weight_;  // [D1, D2, O]
    at::Tensor bias_;
    at::Tensor outputs_first_;  // the weight as [D1, O * D2]

    static constexpr std::int64_t kColumnBlock = 1024;
    // The fewest rows run in column blocks; fewer are one product.
    static constexpr std::int64_t kSameBitsRows = 4;

    void lay_out();
    // a [..., D1] times the laid-out weight: [rows of a, O * D2]; in `scratch`, when given, if it runs in
    // column blocks (the only products wide enough to be worth keeping).
    at::Tensor first_products(const at::Tensor& a, at::Tensor* scratch) const;
};

}  // namespace quorvel::nn
