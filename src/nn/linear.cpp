#include "nn/linear.hpp"

#include <ATen/ops/addmm.h>
#include <ATen/ops/empty.h>
#include <ATen/ops/linear.h>
#include <ATen/ops/mm.h>

#include <algorithm>
#include <vector>

namespace quorvel::nn {

void Linear::declare(TensorDeclaration& tensors, const std::string& prefix, Dim out, Dim in, bool with_bias) {
    // The bias has the weight's rows, without the weight's own message.
    Dim rows = out.lo == out.hi && out.same_as.empty() ? Dim(out.lo) : Dim::of(prefix + "weight", 0);
    tensors.tensor(prefix + "weight", {std::move(out), std::move(in)}, weight_);
    if (with_bias) tensors.tensor(prefix + "bias", {std::move(rows)}, bias_);
}

at::Tensor Linear::operator()(const at::Tensor& x) const {
    const std::int64_t in = weight_.defined() && weight_.dim() == 2 ? weight_.size(1) : 0;
    const std::int64_t rows = in > 0 ? x.numel() / in : 0;
    if (rows <= kRowBlock || x.dim() < 2 || !x.is_contiguous() || x.size(-1) != in || x.scalar_type() != at::kFloat ||
        weight_.scalar_type() != at::kFloat || (bias_.defined() && bias_.scalar_type() != at::kFloat)) {
        return bias_.defined() ? at::linear(x, weight_, bias_) : at::linear(x, weight_);
    }
    // A large product runs in blocks of rows: the maths library keeps, per thread, packing buffers sized by
    // the largest product it has run, and a block of 256 rows runs at the full product's speed. A block of
    // four rows or more is computed with the same bits as the whole product (below four it takes another
    // path), so a short remainder joins the block before it.
    const at::Tensor flat = x.view({rows, in});
    const at::Tensor weight_t = weight_.t();
    at::Tensor out = at::empty({rows, weight_.size(0)}, x.options());
    for (std::int64_t begin = 0; begin < rows;) {
        std::int64_t count = std::min(kRowBlock, rows - begin);
        if (rows - begin - count < kSameBitsRows) count = rows - begin;
        at::Tensor block = out.narrow(0, begin, count);
        if (bias_.defined()) {
            at::addmm_out(block, bias_, flat.narrow(0, begin, count), weight_t);
        } else {
            at::mm_out(block, flat.narrow(0, begin, count), weight_t);
        }
        begin += count;
    }
    std::vector<std::int64_t> sizes(x.sizes().begin(), x.sizes().end());
    sizes.back() = weight_.size(0);
    return out.view(sizes);
}

}  // namespace quorvel::nn
