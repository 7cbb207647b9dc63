#pragma once
// Where the tagger and parser fixtures are, their reference outputs, and documents built from word lists.

#include <ATen/Parallel.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "document/document_test_support.hpp"
#include "quorvel/bundle.hpp"
#include "quorvel/document.hpp"

namespace tagger_test {

using quorvel::detail::JsonValue;

inline std::filesystem::path fixture_dir(const std::string& kind) {
    return std::filesystem::path(QUORVEL_TEST_FIXTURE_DIR) / kind;
}

// <kind>/reference.json, read once.
inline const JsonValue& reference(const std::string& kind) {
    static std::map<std::string, JsonValue> loaded;
    auto found = loaded.find(kind);
    if (found == loaded.end()) found = loaded.emplace(kind, quorvel::detail::load_json(fixture_dir(kind) / "reference.json")).first;
    return found->second;
}

// Tensors run on one intra-op thread in tests: a shared machine runs many test binaries at once.
inline void use_one_thread() {
    static const bool once = (at::set_num_threads(1), true);
    (void)once;
}

// One plan per bundle directory, built on first use and kept for the whole run.
template <class Plan>
const Plan& plan(const std::filesystem::path& directory) {
    use_one_thread();
    static std::map<std::string, std::unique_ptr<Plan>> plans;
    auto& slot = plans[directory.string()];
    if (!slot) slot = std::make_unique<Plan>(directory, true);
    return *slot;
}

inline std::vector<std::string> strings(const JsonValue& array) {
    std::vector<std::string> out;
    for (const JsonValue& value : array.as_array()) out.push_back(value.as_string());
    return out;
}

// `describe` of every item of every sentence, `items` giving a sentence's words or tokens; each item is
// followed by ", " and each sentence by "/ ".
template <class Sequence, class Describe>
std::string per_sentence(const quorvel::Document& document, Sequence (quorvel::Sentence::*items)() const,
                         Describe describe) {
    std::string out;
    const auto sentences = document.sentences();
    for (std::size_t s = 0; s < sentences.size(); ++s) {
        const Sequence sequence = (sentences.at(static_cast<std::int64_t>(s)).*items)();
        for (std::size_t i = 0; i < sequence.size(); ++i) out += describe(sequence.at(static_cast<std::int64_t>(i))) + ", ";
        out += "/ ";
    }
    return out;
}

// Documents of consecutive sentences of `sentences`, `per_document[d]` sentences in document d (cycled until
// every sentence is used).
inline std::vector<quorvel::Document> documents_of(const std::vector<std::vector<std::string>>& sentences,
                                                   const std::vector<std::size_t>& per_document) {
    std::vector<quorvel::Document> documents;
    std::size_t next = 0;
    for (std::size_t d = 0; next < sentences.size(); ++d) {
        std::vector<quorvel::SentenceInput> inputs;
        const std::size_t count = per_document[d % per_document.size()];
        for (std::size_t s = 0; s < count && next < sentences.size(); ++s) {
            inputs.push_back(quorvel::testing::make_sentence(sentences[next++]));
        }
        documents.emplace_back("", std::move(inputs));
    }
    return documents;
}

}  // namespace tagger_test
