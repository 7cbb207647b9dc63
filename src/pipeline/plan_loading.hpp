#pragma once
// How a stage's bundle-loading constructor builds its plan.

#include <filesystem>
#include <memory>
#include <utility>

#include "quorvel/models.hpp"
#include "quorvel/pipeline.hpp"

namespace quorvel::detail {

// The plan opens and checks its bundle; its errors pass unchanged and no stage exists then. Plan and
// control block come in one allocation.
template <class Plan>
LoadedPlan<Plan> load_plan(std::filesystem::path model_path, bool verify_checksums) {
    auto plan = std::make_shared<Plan>(std::move(model_path), verify_checksums);
    std::filesystem::path bundle_path = plan->bundle().path();
    return {std::move(plan), std::move(bundle_path)};
}

}  // namespace quorvel::detail
