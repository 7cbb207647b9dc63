#pragma once
// Where the sentiment and constituency fixtures are, and readers of their reference files.

#include <ATen/Parallel.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "quorvel/bundle.hpp"

namespace sentence_test {

// Tensors in these tests are small; one intra-op thread keeps a busy machine from stalling them.
inline void use_one_thread() {
    if (at::get_num_threads() != 1) at::set_num_threads(1);
}

inline std::filesystem::path fixture_dir(const std::string& model) {
    return std::filesystem::path(QUORVEL_TEST_FIXTURE_DIR) / "sentence" / model;
}

// The reference outputs of one model ("sentiment" or "constituency"), read once.
inline const quorvel::detail::JsonValue& reference(const std::string& model) {
    static std::map<std::string, quorvel::detail::JsonValue> loaded;
    auto found = loaded.find(model);
    if (found == loaded.end()) {
        found = loaded.emplace(model, quorvel::detail::load_json(fixture_dir(model) / "reference.json")).first;
    }
    return found->second;
}

inline std::vector<std::string> strings(const quorvel::detail::JsonValue& array) {
    std::vector<std::string> out;
    for (const auto& value : array.as_array()) out.push_back(value.as_string());
    return out;
}

inline std::vector<std::vector<std::string>> string_lists(const quorvel::detail::JsonValue& array) {
    std::vector<std::vector<std::string>> out;
    for (const auto& value : array.as_array()) out.push_back(strings(value));
    return out;
}

inline std::vector<std::int64_t> integers(const quorvel::detail::JsonValue& array) {
    std::vector<std::int64_t> out;
    for (const auto& value : array.as_array()) out.push_back(value.as_integer());
    return out;
}

}  // namespace sentence_test
