#include "nn/biaffine.hpp"

#include <ATen/ATen.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "nn/scratch_matrix.hpp"

namespace quorvel::nn {
namespace {

at::Tensor with_ones(const at::Tensor& x) {
    std::vector<std::int64_t> sizes(x.sizes().begin(), x.sizes().end());
    sizes.back() = 1;
    return at::cat({x, at::ones(sizes, x.options())}, x.dim() - 1);
}

}  // namespace

void Biaffine::declare(TensorDeclaration& tensors, const std::string& prefix, Dim classes, Dim first, Dim second) {
    Dim rows = classes.lo == classes.hi && classes.same_as.empty() ? Dim(classes.lo) : Dim::of(prefix + ".weight", 0);
    tensors.tensor(prefix + ".weight", {std::move(classes), std::move(first), std::move(second)}, weight_);
    tensors.tensor(prefix + ".bias", {std::move(rows)}, bias_);
}

at::Tensor Biaffine::operator()(const at::Tensor& a, const at::Tensor& b) const {
    return at::bilinear(with_ones(a), with_ones(b), weight_, bias_);
}

DeepBiaffine::DeepBiaffine(Linear first, Linear second, at::Tensor weight, at::Tensor bias)
    : first_(std::move(first)), second_(std::move(second)), weight_(std::move(weight)), bias_(std::move(bias)) {
    lay_out();
}

void DeepBiaffine::lay_out() {
    // [D1, D2, O] laid out once as [D1, O * D2], so that (a W) comes out ready for one batched product
    // with the second side; a weight of another rank fails later in the products.
    if (weight_.dim() == 3) {
        outputs_first_ = weight_.permute({0, 2, 1}).contiguous().view({weight_.size(0), weight_.size(2) * weight_.size(1)});
    }
}

void DeepBiaffine::declare(TensorDeclaration& tensors, const std::string& prefix, Dim input, Dim outputs) {
    first_.declare(tensors, prefix + ".W1.", Dim::at_least(1), input);
    second_.declare(tensors, prefix + ".W2.", Dim::at_least(1), std::move(input));
    const std::string scorer = prefix + ".scorer.W_bilin.weight";
    tensors.tensor(scorer, {Dim::of(prefix + ".W1.weight", 0, 1), Dim::of(prefix + ".W2.weight", 0, 1), std::move(outputs)},
                   weight_);
    tensors.tensor(prefix + ".scorer.W_bilin.bias", {Dim::of(scorer, 2)}, bias_);
    tensors.then([this] { lay_out(); });
}

at::Tensor DeepBiaffine::first_products(const at::Tensor& a, at::Tensor* scratch) const {
    const std::int64_t rows = a.numel() / std::max<std::int64_t>(a.size(-1), 1);
    // Anything else, a misfit included (which the library's product reports), is one product.
    if (!outputs_first_.defined() || outputs_first_.size(1) <= kColumnBlock || rows < kSameBitsRows ||
        a.scalar_type() != at::kFloat || outputs_first_.scalar_type() != at::kFloat ||
        a.size(-1) != outputs_first_.size(0)) {
        return at::matmul(a, outputs_first_);
    }
    const std::int64_t columns = outputs_first_.size(1);
    // In blocks of columns: the maths library keeps, per thread, packing buffers sized by the widest product
    // it has run, and (a W) is as wide as the outputs times the second side. A block's columns equal the
    // whole product's within the library's rounding.
    const at::Tensor flat = a.contiguous().view({rows, a.size(-1)});
    at::Tensor out = scratch != nullptr ? scratch_matrix(*scratch, rows, columns, a.options())
                                        : at::empty({rows, columns}, a.options());
    for (std::int64_t begin = 0; begin < columns; begin += kColumnBlock) {
        const std::int64_t count = std::min(kColumnBlock, columns - begin);
        at::Tensor block = out.narrow(1, begin, count);
        at::mm_out(block, flat, outputs_first_.narrow(1, begin, count));
    }
    return out;
}

DeepBiaffine::Sides DeepBiaffine::Sides::narrow(std::int64_t first_row, std::int64_t rows,
                                                std::int64_t positions) const {
    return {first.narrow(0, first_row, rows).narrow(1, 0, positions),
            second.narrow(0, first_row, rows).narrow(1, 0, positions)};
}

namespace {

// relu(layer(x)) with a constant 1 after it, [..., out + 1], written into one buffer: the product, the
// ReLU and the constant would each take a buffer of their own.
at::Tensor projected_with_ones(const Linear& layer, const at::Tensor& x) {
    const std::int64_t width = layer.out_features();
    const at::Tensor flat = x.reshape({-1, x.size(-1)});
    at::Tensor out = at::empty({flat.size(0), width + 1}, flat.options());
    out.select(1, width).fill_(1);
    at::Tensor body = out.narrow(1, 0, width);
    if (layer.bias().defined()) {
        at::addmm_out(body, layer.bias(), flat, layer.weight().t());
    } else {
        at::mm_out(body, flat, layer.weight().t());
    }
    body.relu_();
    std::vector<std::int64_t> sizes(x.sizes().begin(), x.sizes().end());
    sizes.back() = width + 1;
    return out.view(sizes);
}

}  // namespace

DeepBiaffine::Sides DeepBiaffine::sides(const at::Tensor& x) const {
    return {projected_with_ones(first_, x), projected_with_ones(second_, x)};  // [B, L, D1], [B, L, D2]
}

DeepBiaffine::Sides DeepBiaffine::single_sides(const at::Tensor& x) const {
    Sides s = sides(x);
    s.first = at::matmul(s.first, weight_.select(2, 0));  // [B, L, D2]
    return s;
}

at::Tensor DeepBiaffine::operator()(const Sides& sides, at::Tensor* scratch) const {
    const at::Tensor& a = sides.first;
    const at::Tensor& b = sides.second;
    const std::int64_t batch = a.size(0);
    const std::int64_t length = a.size(1);
    const std::int64_t d2 = weight_.size(1);
    const std::int64_t outputs = weight_.size(2);
    const at::Tensor t = first_products(a, scratch).view({batch, length * outputs, d2});  // [B, L * O, D2]
    const at::Tensor u = at::bmm(t, b.transpose(1, 2)).view({batch, length, outputs, length});  // [B, L, O, L]
    // Written straight in [B, L, L, O] order: the sum alone would keep u's order, and every reader of the
    // scores (a softmax over the outputs first) would copy it again.
    at::Tensor scores = at::empty({batch, length, length, outputs}, u.options().dtype(at::result_type(u, bias_)));
    at::add_out(scores, u.permute({0, 1, 3, 2}), bias_);
    return scores;
}

at::Tensor DeepBiaffine::single(const Sides& sides) const {
    return at::bmm(sides.first, sides.second.transpose(1, 2)) + bias_.select(0, 0);
}

}  // namespace quorvel::nn

namespace quorvel::nn {

EmbeddedBiaffine::EmbeddedBiaffine(const std::vector<Biaffine>& scorers, const at::Tensor& table, bool& ok) {
    ok = false;
    if (table.dim() != 2) return;
    const std::int64_t rows = table.size(0);
    const std::int64_t width = table.size(1);
    std::int64_t first = -1;
    std::vector<at::Tensor> folded;
    std::vector<at::Tensor> constants;
    // Folded in 32-bit floats and stored in the weights' type.
    const at::Tensor second = at::cat({table.to(at::kFloat), at::ones({rows, 1}, at::kFloat)}, 1);  // [U, width + 1]
    for (const Biaffine& scorer : scorers) {
        const at::Tensor& weight = scorer.weight();
        if (weight.dim() != 3 || weight.size(2) != width + 1 || (first >= 0 && weight.size(1) != first + 1) ||
            weight.size(1) < 1 || scorer.bias().dim() != 1 || scorer.bias().size(0) != weight.size(0)) {
            return;
        }
        first = weight.size(1) - 1;
        const std::int64_t classes = weight.size(0);
        // M[u, c, i] = sum over j of W[c, i, j] * second[u, j].
        const at::Tensor m = at::matmul(weight.to(at::kFloat).reshape({classes * (first + 1), width + 1}), second.t())
                                 .reshape({classes, first + 1, rows})
                                 .permute({2, 1, 0});  // [U, A + 1, classes]
        folded.push_back(m.narrow(1, 0, first));
        constants.push_back(m.select(1, first) + scorer.bias().to(at::kFloat));
        outputs_ += classes;
    }
    if (scorers.empty()) first = 0;
    const auto dtype = table.scalar_type();
    folded_ = scorers.empty() ? at::zeros({rows, first, 0}, table.options())
                              : at::cat(folded, 2).to(dtype).contiguous();
    constant_ = scorers.empty() ? at::zeros({rows, 0}, table.options()) : at::cat(constants, 1).to(dtype).contiguous();
    ok = true;
}

at::Tensor EmbeddedBiaffine::operator()(const at::Tensor& a, const std::vector<std::int64_t>& classes) const {
    const auto n = static_cast<std::int64_t>(classes.size());
    at::Tensor scores = at::empty({n, outputs_}, a.options());
    if (n == 0 || outputs_ == 0) return scores;
    // Rows grouped by class (a counting sort), one matrix product per class present.
    const std::int64_t rows = folded_.size(0);
    std::vector<std::int64_t> starts(static_cast<std::size_t>(rows) + 1, 0);
    for (std::int64_t c : classes) {
        if (c < 0 || c >= rows) throw std::out_of_range("biaffine class is outside its embedding table");
        ++starts[static_cast<std::size_t>(c) + 1];
    }
    for (std::size_t u = 0; u < static_cast<std::size_t>(rows); ++u) starts[u + 1] += starts[u];
    std::vector<std::int64_t> order(classes.size());
    {
        std::vector<std::int64_t> next(starts.begin(), starts.end() - 1);
        for (std::int64_t r = 0; r < n; ++r) order[static_cast<std::size_t>(next[static_cast<std::size_t>(classes[r])]++)] = r;
    }
    const at::Tensor index = at::from_blob(order.data(), {n}, at::kLong);
    const at::Tensor grouped = a.index_select(0, index);
    at::Tensor grouped_scores = at::empty({n, outputs_}, a.options());
    for (std::int64_t u = 0; u < rows; ++u) {
        const std::int64_t begin = starts[static_cast<std::size_t>(u)];
        const std::int64_t count = starts[static_cast<std::size_t>(u) + 1] - begin;
        if (count == 0) continue;
        at::Tensor out = grouped_scores.narrow(0, begin, count);
        at::addmm_out(out, constant_[u], grouped.narrow(0, begin, count), folded_[u]);
    }
    scores.index_copy_(0, index, grouped_scores);
    return scores;
}

}  // namespace quorvel::nn
