#pragma once
// Row lookup in an embedding table over bundle weights: one row per id, the table resolved once.

#include <ATen/core/Tensor.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nn/tensor_declaration.hpp"

namespace quorvel::nn {

class Embedding {
public:
    Embedding() = default;
    explicit Embedding(at::Tensor weight) : weight_(std::move(weight)) {}

    // Declares the table `name` [rows, width].
    void declare(TensorDeclaration& tensors, const std::string& name, Dim rows, Dim width) {
        tensors.tensor(name, {rows, width}, weight_);
    }

    // ids of any shape to [..., width]; ids outside the table fail inside LibTorch.
    at::Tensor operator()(const at::Tensor& ids) const;
    // The rows of a list of ids, [ids.size(), width]; the list is read in place.
    at::Tensor operator()(const std::vector<std::int64_t>& ids) const;

    bool defined() const noexcept { return weight_.defined(); }
    const at::Tensor& weight() const noexcept { return weight_; }
    std::int64_t rows() const { return weight_.size(0); }
    std::int64_t width() const { return weight_.size(1); }

private:
    at::Tensor weight_;
};

// A tensor over a list of ids without copying; the list must outlive it.
at::Tensor id_tensor(const std::vector<std::int64_t>& ids);

}  // namespace quorvel::nn
