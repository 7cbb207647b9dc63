#pragma once
// Where the language identification and segmentation fixtures are, and what the eager references said.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quorvel/bundle.hpp"
#include "quorvel/models.hpp"

namespace charlevel_test {

inline std::filesystem::path fixture_dir() { return std::filesystem::path(QUORVEL_TEST_FIXTURE_DIR) / "charlevel"; }

inline const quorvel::detail::JsonValue& reference() {
    static const quorvel::detail::JsonValue value = quorvel::detail::load_json(fixture_dir() / "reference.json");
    return value;
}

inline std::vector<std::string> strings(const quorvel::detail::JsonValue& array) {
    std::vector<std::string> out;
    for (const auto& value : array.as_array()) out.push_back(value.as_string());
    return out;
}

// One plan per fixture bundle, loaded (with checksums) on first use.
template <class Plan>
const Plan& plan(const std::string& model, const std::string& name) {
    static std::map<std::string, std::unique_ptr<Plan>> plans;
    auto& slot = plans[name];
    if (!slot) slot = std::make_unique<Plan>(fixture_dir() / model / name, true);
    return *slot;
}

inline const quorvel::LangIDPlan& langid(const std::string& name) { return plan<quorvel::LangIDPlan>("langid", name); }
inline const quorvel::MorphSegPlan& morphseg(const std::string& name) {
    return plan<quorvel::MorphSegPlan>("morphseg", name);
}

}  // namespace charlevel_test
