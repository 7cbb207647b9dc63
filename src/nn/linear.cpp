#include "nn/linear.hpp"

#include <ATen/ops/linear.h>

namespace quorvel::nn {

at::Tensor Linear::operator()(const at::Tensor& x) const {
    return bias_.defined() ? at::linear(x, weight_, bias_) : at::linear(x, weight_);
}

}  // namespace quorvel::nn
