#pragma once
// What every model plan's handle does alike. Its implementation is built through make_plan_impl, the one
// place where the model's construction errors are worded: the JSON errors of its assets and the tensors
// that do not fit its declaration become the model's own error class, every other error passes unchanged.
// QUORVEL_PLAN_HANDLE gives the moves, the destructor and bundle() of the handle over `impl_`.

#include <memory>
#include <utility>

#include "bundle/allocator_settings.hpp"
#include "bundle/tensor_error.hpp"
#include "quorvel/bundle.hpp"

namespace quorvel::detail {

// Whether the plan rewords the JSON errors of its assets as its own error (all but the character
// language model and coreference, which let them through).
enum class JsonErrors { reworded, passed_through };

// The allocator is settled first, before any model's blocks exist.
template <class Error, class Impl, JsonErrors json = JsonErrors::reworded, class... Args>
std::unique_ptr<Impl> make_plan_impl(Args&&... args) {
    settle_allocator();
    try {
        return std::make_unique<Impl>(std::forward<Args>(args)...);
    } catch (const JsonError& error) {
        if constexpr (json == JsonErrors::reworded) throw Error(error.what());
        throw;
    } catch (const TensorError& error) {
        throw Error(error.what());
    }
}

}  // namespace quorvel::detail

// The moves, destructor and bundle() of a plan handle whose implementation holds the opened `bundle`.
#define QUORVEL_PLAN_HANDLE(Plan)                        \
    Plan::Plan(Plan&&) noexcept = default;               \
    Plan& Plan::operator=(Plan&&) noexcept = default;    \
    Plan::~Plan() = default;                             \
    const ModelBundle& Plan::bundle() const { return *impl_->bundle; }
