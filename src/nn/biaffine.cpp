#include "nn/biaffine.hpp"

#include <ATen/ATen.h>

namespace quorvel::nn {
namespace {

at::Tensor with_ones(const at::Tensor& x) {
    std::vector<std::int64_t> sizes(x.sizes().begin(), x.sizes().end());
    sizes.back() = 1;
    return at::cat({x, at::ones(sizes, x.options())}, x.dim() - 1);
}

}  // namespace

at::Tensor Biaffine::operator()(const at::Tensor& a, const at::Tensor& b) const {
    return at::bilinear(with_ones(a), with_ones(b), weight_, bias_);
}

DeepBiaffine::DeepBiaffine(Linear first, Linear second, at::Tensor weight, at::Tensor bias)
    : first_(std::move(first)), second_(std::move(second)), weight_(std::move(weight)), bias_(std::move(bias)) {}

at::Tensor DeepBiaffine::operator()(const at::Tensor& x) const {
    const std::int64_t batch = x.size(0);
    const std::int64_t length = x.size(1);
    const at::Tensor a = with_ones(at::relu(first_(x)));   // [B, L, D1]
    const at::Tensor b = with_ones(at::relu(second_(x)));  // [B, L, D2]
    const std::int64_t d2 = weight_.size(1);
    const std::int64_t outputs = weight_.size(2);
    // (a W) then against b: two matrix products instead of one per pair of positions.
    const at::Tensor t = at::matmul(a, weight_.reshape({weight_.size(0), d2 * outputs}))
                             .view({batch, length, d2, outputs})
                             .permute({0, 1, 3, 2});                        // [B, L, O, D2]
    const at::Tensor u = at::matmul(t, b.transpose(1, 2).unsqueeze(1));     // [B, L, O, L]
    return u.permute({0, 1, 3, 2}) + bias_;
}

at::Tensor DeepBiaffine::single(const at::Tensor& x) const {
    const at::Tensor a = with_ones(at::relu(first_(x)));
    const at::Tensor b = with_ones(at::relu(second_(x)));
    const at::Tensor t = at::matmul(a, weight_.select(2, 0));  // [B, L, D2]
    return at::bmm(t, b.transpose(1, 2)) + bias_.select(0, 0);
}

}  // namespace quorvel::nn
