#include "nn/tensor_declaration.hpp"

#include <ATen/ATen.h>

#include <map>
#include <stdexcept>
#include <utility>

namespace quorvel::nn {
namespace {

bool fits(const at::Tensor& view, const Shape& shape) {
    if (view.dim() != static_cast<std::int64_t>(shape.size())) return false;
    for (std::size_t d = 0; d < shape.size(); ++d) {
        if (!shape[d].fits(view.size(static_cast<std::int64_t>(d)))) return false;
    }
    return true;
}

// The profile's own text for a view that misfits a dimension carrying one: the shape's first message for
// another rank, else that of the first such dimension it misfits; none when it fits them all.
std::string_view own_misfit(const at::Tensor& view, const Shape& shape) {
    std::string_view first;
    for (const Dim& dim : shape) {
        if (!dim.message.empty()) {
            first = dim.message;
            break;
        }
    }
    if (first.empty()) return {};
    if (view.dim() != static_cast<std::int64_t>(shape.size())) return first;
    for (std::size_t d = 0; d < shape.size(); ++d) {
        if (!shape[d].message.empty() && !shape[d].fits(view.size(static_cast<std::int64_t>(d)))) {
            return shape[d].message;
        }
    }
    return {};
}

// A size taken from another tensor: one that is absent or too low in rank leaves any size, since that tensor
// is refused by its own check.
void take_size(Dim& dim, const at::Tensor& other) {
    if (other.defined() && dim.same_dim < other.dim()) dim.lo = dim.hi = other.size(dim.same_dim) + dim.plus;
}

bool holds(const at::Tensor& view, Values values) {
    const bool floating = at::isFloatingType(view.scalar_type());
    if (values == Values::floating) return floating;
    return !floating && !at::isComplexType(view.scalar_type()) && view.scalar_type() != at::kBool;
}

}  // namespace

TensorDeclaration::TensorDeclaration(const std::unordered_map<std::string, at::Tensor>& table, TensorWording wording)
    : lookup_([&table](const std::string& name) {
          const auto found = table.find(name);
          return found == table.end() ? at::Tensor() : found->second;
      }),
      wording_(std::move(wording)) {}

TensorDeclaration::TensorDeclaration(Lookup lookup, TensorWording wording)
    : lookup_(std::move(lookup)), wording_(std::move(wording)) {}

at::Tensor TensorDeclaration::find(const std::string& name) const { return lookup_(name); }

void TensorDeclaration::tensor(std::string name, Shape shape, at::Tensor& slot, Options options) {
    at::Tensor view = find(name);
    if (!view.defined() && options.required) throw TensorError(wording_.missing + "'" + name + "'");
    entries_.push_back(Entry{std::move(name), std::move(shape), &slot, options, std::move(view), wording_.shape});
    if (check_each_) check_whole(entries_.back());
}

void TensorDeclaration::take_sizes(Entry& entry) const {
    for (Dim& dim : entry.shape) {
        if (dim.same_as.empty()) continue;
        const Entry* other = nullptr;
        for (const Entry& earlier : entries_) {
            if (&earlier == &entry) break;
            if (earlier.name == dim.same_as) {
                other = &earlier;
                break;
            }
        }
        if (other == nullptr) throw std::logic_error("a declared size refers to an undeclared tensor");
        take_size(dim, other->view);
    }
}

void TensorDeclaration::check_named(Entry& entry) const {
    take_sizes(entry);
    const std::string_view message = own_misfit(entry.view, entry.shape);
    if (!message.empty()) throw TensorError(std::string(message));
}

void TensorDeclaration::check_fit(const Entry& entry) const {
    if (!holds(entry.view, entry.options.values)) throw TensorError(wording_.dtype + "'" + entry.name + "'");
    if (!fits(entry.view, entry.shape)) throw TensorError(entry.shape_wording + "'" + entry.name + "'");
}

void TensorDeclaration::check_whole(Entry& entry) const {
    if (!entry.view.defined()) return;
    check_named(entry);
    check_fit(entry);
}

void TensorDeclaration::check_named_shapes() {
    for (; named_checked_ < entries_.size(); ++named_checked_) {
        Entry& entry = entries_[named_checked_];
        if (entry.view.defined()) check_named(entry);
    }
}

bool TensorDeclaration::check_each(bool on) {
    std::swap(check_each_, on);
    return on;
}

void TensorDeclaration::require(const std::string& name) const {
    if (!find(name).defined()) throw TensorError(wording_.missing + "'" + name + "'");
}

bool TensorDeclaration::contains(const std::string& name) const { return find(name).defined(); }

void TensorDeclaration::then(std::function<void()> step) { steps_.push_back(std::move(step)); }

std::string TensorDeclaration::word_shapes(std::string shape) {
    std::swap(wording_.shape, shape);
    return shape;
}

void TensorDeclaration::refuse_shape(const std::string& name) const {
    throw TensorError(wording_.shape + "'" + name + "'");
}

void TensorDeclaration::load() {
    // The checks the model's profile names come first, each with its own text, for every tensor whose named
    // checks have not run yet; each takes its sizes from the tensors declared before it.
    check_named_shapes();
    std::map<c10::ScalarType, std::size_t> floating_counts;
    for (const Entry& entry : entries_) {
        if (!entry.view.defined()) continue;
        check_fit(entry);
        if (entry.options.values == Values::floating) ++floating_counts[entry.view.scalar_type()];
    }
    // A network computes in one floating dtype: the one most of its tensors are stored in (the first declared
    // one's on a tie); the others are converted to it once, here.
    c10::ScalarType common = c10::ScalarType::Undefined;
    std::size_t most = 0;
    for (const Entry& entry : entries_) {
        if (!entry.view.defined() || entry.options.values != Values::floating) continue;
        const std::size_t count = floating_counts[entry.view.scalar_type()];
        if (count > most) {
            most = count;
            common = entry.view.scalar_type();
        }
    }
    for (Entry& entry : entries_) {
        at::Tensor view = std::move(entry.view);
        if (view.defined() && entry.options.values == Values::floating && view.scalar_type() != common) {
            view = view.to(common).contiguous();
        }
        *entry.slot = std::move(view);
    }
    entries_.clear();
    named_checked_ = 0;
    for (const auto& step : steps_) step();
    steps_.clear();
}

}  // namespace quorvel::nn
