#pragma once
// The compiled packages and transformer bundles of the fixtures (tests/support/fixtures/
// transformer_fixtures.py), and encoders over the probe package, whose row j is
// [input id j, j, run length, attention mask j].

#include <gtest/gtest.h>

#include <ATen/ATen.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvel/bundle.hpp"
#include "quorvel/encoders.hpp"

namespace quorvel::testing {

inline std::filesystem::path transformer_fixture(const std::string& name) {
    return std::filesystem::path(QUORVEL_TEST_FIXTURE_DIR) / "transformer" / name;
}

// The cached package of that name ("probe", "tiny_bert", "minilm", "misfit_<kind>", ...).
inline std::filesystem::path transformer_package(const std::string& name) {
    static const detail::JsonValue packages = detail::load_json(transformer_fixture("packages.json"));
    return packages.at(name, "packages").as_string();
}

// Probe words are whole vocabulary entries: "w<k>" has id kProbeFirstWordId + k.
constexpr std::int64_t kProbeFirstWordId = 4;
constexpr std::int64_t kProbeClsId = 2;
constexpr std::int64_t kProbeSepId = 3;
constexpr std::int64_t kProbeHidden = 4;

inline std::vector<std::string> probe_vocabulary() {
    std::vector<std::string> vocabulary = {"[PAD]", "[UNK]", "[CLS]", "[SEP]"};
    for (int k = 0; k < 1200; ++k) vocabulary.push_back("w" + std::to_string(k));
    return vocabulary;
}

inline std::vector<std::string> probe_words(std::size_t count) {
    std::vector<std::string> words;
    for (std::size_t k = 0; k < count; ++k) words.push_back("w" + std::to_string(k));
    return words;
}

inline TransformerEncoder wordpiece_encoder(const std::filesystem::path& package, std::vector<std::string> vocabulary,
                                            std::size_t model_max_length, std::size_t intra_op_threads = 0) {
    return TransformerEncoder(package, std::move(vocabulary), true, true, intra_op_threads, model_max_length, "[UNK]",
                              "[CLS]", "[SEP]", "##", 100);
}

inline TransformerEncoder probe_encoder(std::size_t model_max_length) {
    return wordpiece_encoder(transformer_package("probe"), probe_vocabulary(), model_max_length);
}

// A float matrix as rows, for readable comparisons.
inline std::vector<std::vector<float>> tensor_rows(const at::Tensor& matrix) {
    const at::Tensor contiguous = matrix.contiguous();
    std::vector<std::vector<float>> rows;
    for (std::int64_t r = 0; r < contiguous.size(0); ++r) {
        const float* row = contiguous.data_ptr<float>() + r * contiguous.size(1);
        rows.emplace_back(row, row + contiguous.size(1));
    }
    return rows;
}

}  // namespace quorvel::testing
