#pragma once
// A linear layer over bundle weights: weight [out, in] and an optional bias [out], resolved once when the
// model is built, so inference does no name lookups.

#include <ATen/core/Tensor.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "nn/tensor_declaration.hpp"

namespace quorvel::nn {

class Linear {
public:
    Linear() = default;
    Linear(at::Tensor weight, at::Tensor bias) : weight_(std::move(weight)), bias_(std::move(bias)) {}

    // Declares "<prefix>weight" [out, in] and, when `with_bias`, "<prefix>bias" [out].
    void declare(TensorDeclaration& tensors, const std::string& prefix, Dim out, Dim in, bool with_bias = true);

    // x [..., in] to [..., out].
    at::Tensor operator()(const at::Tensor& x) const;

    bool defined() const noexcept { return weight_.defined(); }
    const at::Tensor& weight() const noexcept { return weight_; }
    const at::Tensor& bias() const noexcept { return bias_; }
    std::int64_t in_features() const { return weight_.size(1); }
    std::int64_t out_features() const { return weight_.size(0); }

private:
    at::Tensor weight_;
    at::Tensor bias_;
};

}  // namespace quorvel::nn
