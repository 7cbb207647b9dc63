#include "nn/linear.hpp"

#include <ATen/ops/linear.h>

namespace quorvel::nn {

void Linear::declare(TensorDeclaration& tensors, const std::string& prefix, Dim out, Dim in, bool with_bias) {
    // The bias has the weight's rows, without the weight's own message.
    Dim rows = out.lo == out.hi && out.same_as.empty() ? Dim(out.lo) : Dim::of(prefix + "weight", 0);
    tensors.tensor(prefix + "weight", {std::move(out), std::move(in)}, weight_);
    if (with_bias) tensors.tensor(prefix + "bias", {std::move(rows)}, bias_);
}

at::Tensor Linear::operator()(const at::Tensor& x) const {
    return bias_.defined() ? at::linear(x, weight_, bias_) : at::linear(x, weight_);
}

}  // namespace quorvel::nn
