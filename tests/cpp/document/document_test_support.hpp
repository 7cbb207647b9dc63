/*
 * Builds SentenceInput, TokenInput and WordInput records, so each test states only the fields it
 * cares about and leaves the rest to the build rules. rows_of reads back the storage row order of
 * a word sequence.
 */
#pragma once
// Small builders for document tests.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/expect_error.hpp"

#include "quorvel/document.hpp"

namespace quorvel::testing {

// A regular word with no empty index and no offsets.
inline WordInput make_word(int id, std::string text) {
    WordInput word;
    word.id = id;
    word.text = std::move(text);
    return word;
}

// The empty word id.empty_index; the text defaults to "_" so that it passes the non-empty text
// check.
inline WordInput make_empty_word(int id, int empty_index, std::string text = "_") {
    WordInput word = make_word(id, std::move(text));
    word.empty_index = empty_index;
    return word;
}

// A single-word token whose word has the same id and text.
inline TokenInput make_token(int id, std::string text) {
    TokenInput token;
    token.id_start = id;
    token.id_end = id;
    token.text = text;
    token.words.push_back(make_word(id, std::move(text)));
    return token;
}

inline TokenInput make_token_at(int id, std::string text, std::uint32_t start, std::uint32_t end) {
    // Offsets go on the token only, and a single word takes them from it during the build.
    TokenInput token = make_token(id, std::move(text));
    token.start_char = start;
    token.end_char = end;
    return token;
}

// A multi-word token over the ids [first, first + forms.size() - 1].
inline TokenInput make_mwt(int first, std::string text, const std::vector<std::string>& forms) {
    TokenInput token;
    token.id_start = first;
    // Three forms starting at 2 give IDs 2 to 4.
    token.id_end = first + static_cast<int>(forms.size()) - 1;
    token.text = std::move(text);
    for (std::size_t i = 0; i < forms.size(); ++i) token.words.push_back(make_word(first + static_cast<int>(i), forms[i]));
    return token;
}

// One sentence of single-word tokens numbered from 1.
inline SentenceInput make_sentence(const std::vector<std::string>& forms) {
    SentenceInput sentence;
    for (std::size_t i = 0; i < forms.size(); ++i) sentence.tokens.push_back(make_token(static_cast<int>(i) + 1, forms[i]));
    return sentence;
}

// Storage row of each word in sequence order, for checking how views order rows.
inline std::vector<std::uint32_t> rows_of(const WordSequence& words) {
    std::vector<std::uint32_t> rows;
    for (std::size_t i = 0; i < words.size(); ++i) rows.push_back(words.at(static_cast<std::int64_t>(i)).index());
    return rows;
}

}  // namespace quorvel::testing
