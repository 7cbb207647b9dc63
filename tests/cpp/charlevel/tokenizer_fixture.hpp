#pragma once
// Where the tokenizer fixtures are, and one text form of tokenized documents to compare.

#include <filesystem>
#include <optional>
#include <string>

#include "quorvel/bundle.hpp"
#include "quorvel/document.hpp"

namespace tokenizer_test {

inline std::filesystem::path fixture_dir() { return std::filesystem::path(QUORVEL_TEST_FIXTURE_DIR) / "tokenizer"; }

inline std::string token_line(const std::string& text, std::uint32_t start, std::uint32_t end,
                              const std::optional<std::string>& misc, const std::string& before,
                              const std::string& after) {
    return "[" + text + "] " + std::to_string(start) + "-" + std::to_string(end) + " " + misc.value_or("_") +
           " before=[" + before + "] after=[" + after + "]\n";
}

// One line per token, "--" after each sentence; the token's single word must agree with it.
inline std::string describe(const quorvel::Document& document) {
    std::string out;
    for (const quorvel::Sentence& sentence : document.sentences()) {
        for (const quorvel::Token& token : sentence.tokens()) {
            out += token_line(token.text(), token.start_char().value_or(0xFFFFFFFF),
                              token.end_char().value_or(0xFFFFFFFF), token.misc(), token.spaces_before(),
                              token.spaces_after());
            const auto words = token.words();
            if (words.size() != 1 || words.at(0).text() != token.text() || words.at(0).misc() != token.misc() ||
                words.at(0).start_char() != token.start_char() || words.at(0).end_char() != token.end_char()) {
                out += "  (the token's word differs)\n";
            }
        }
        out += "--\n";
    }
    return out;
}

// The same form of the reference's sentences: a list of sentences, each a list of token objects.
inline std::string describe(const quorvel::detail::JsonValue& sentences) {
    std::string out;
    for (const auto& sentence : sentences.as_array()) {
        for (const auto& token : sentence.as_array()) {
            const auto* misc = token.find("misc");
            out += token_line(token.at("text").as_string(), static_cast<std::uint32_t>(token.at("start_char").as_integer()),
                              static_cast<std::uint32_t>(token.at("end_char").as_integer()),
                              misc && !misc->is_null() ? std::optional<std::string>(misc->as_string()) : std::nullopt,
                              token.at("spaces_before").as_string(), token.at("spaces_after").as_string());
        }
        out += "--\n";
    }
    return out;
}

}  // namespace tokenizer_test
