#include "nn/linear.hpp"

#include <ATen/ATen.h>

#include <algorithm>

namespace quorvel::nn {
namespace {

// Rows multiplied at once. The maths library copies both operands of a product into buffers that each
// thread keeps, sized to the largest product it has seen: a run of 1024 positions left 10 MB per thread,
// 256 rows leave 3 MB, at nearly the same speed.
constexpr std::int64_t kRowsPerProduct = 256;

}  // namespace

void Linear::declare(TensorDeclaration& tensors, const std::string& prefix, Dim out, Dim in, bool with_bias) {
    // The bias has the weight's rows, without the weight's own message.
    Dim rows = out.lo == out.hi && out.same_as.empty() ? Dim(out.lo) : Dim::of(prefix + "weight", 0);
    tensors.tensor(prefix + "weight", {std::move(out), std::move(in)}, weight_);
    if (with_bias) tensors.tensor(prefix + "bias", {std::move(rows)}, bias_);
}

at::Tensor Linear::operator()(const at::Tensor& x) const {
    const std::int64_t in = weight_.size(1);
    const std::int64_t rows = x.dim() >= 2 && x.size(-1) == in && in > 0 ? x.numel() / in : 0;
    const bool same_type = x.scalar_type() == weight_.scalar_type() &&
                           (!bias_.defined() || bias_.scalar_type() == weight_.scalar_type());
    if (rows <= kRowsPerProduct || !same_type || !x.device().is_cpu()) {
        return bias_.defined() ? at::linear(x, weight_, bias_) : at::linear(x, weight_);
    }
    const at::Tensor flat = x.reshape({rows, in});
    const at::Tensor transposed = weight_.t();
    at::Tensor out = at::empty({rows, weight_.size(0)}, x.options());
    for (std::int64_t first = 0; first < rows; first += kRowsPerProduct) {
        const std::int64_t count = std::min(kRowsPerProduct, rows - first);
        at::Tensor part = out.narrow(0, first, count);
        if (bias_.defined()) {
            at::addmm_out(part, bias_, flat.narrow(0, first, count), transposed);
        } else {
            at::mm_out(part, flat.narrow(0, first, count), transposed);
        }
    }
    std::vector<std::int64_t> sizes(x.sizes().begin(), x.sizes().end());
    sizes.back() = weight_.size(0);
    return out.view(sizes);
}

}  // namespace quorvel::nn
