#pragma once
// Where the sequence-to-sequence fixtures are, their reference outputs, and plans loaded once per bundle.

#include <ATen/Parallel.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/bundle.hpp"

namespace seq2seq_test {

// Decoding runs many tiny operators: one intra-op thread, as the reference had, keeps a busy machine from
// stalling on thread hand-offs.
class Seq2SeqSuite : public ::testing::Test {
public:
    static void SetUpTestSuite() { at::set_num_threads(1); }
};

template <class Param>
class Seq2SeqParamSuite : public ::testing::TestWithParam<Param> {
public:
    static void SetUpTestSuite() { at::set_num_threads(1); }
};

inline std::filesystem::path fixture_dir() { return std::filesystem::path(QUORVEL_TEST_FIXTURE_DIR) / "seq2seq"; }

inline const quorvel::detail::JsonValue& reference() {
    static const quorvel::detail::JsonValue value = quorvel::detail::load_json(fixture_dir() / "reference.json");
    return value;
}

// One plan per bundle name for the whole test run (checksums verified on load).
template <class Plan>
const Plan& plan(const std::string& name) {
    static std::map<std::string, std::unique_ptr<Plan>> plans;
    auto& slot = plans[name];
    if (!slot) slot = std::make_unique<Plan>(fixture_dir() / name, true);
    return *slot;
}

inline std::vector<std::string> strings(const quorvel::detail::JsonValue& array) {
    std::vector<std::string> out;
    for (const auto& value : array.as_array()) out.push_back(value.as_string());
    return out;
}

inline std::vector<std::optional<std::string>> optional_strings(const quorvel::detail::JsonValue& array) {
    std::vector<std::optional<std::string>> out;
    for (const auto& value : array.as_array()) {
        out.push_back(value.is_null() ? std::nullopt : std::optional<std::string>(value.as_string()));
    }
    return out;
}

}  // namespace seq2seq_test
