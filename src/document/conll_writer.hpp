#pragma once
// CoNLL-U lines of single words and columns.

#include <cstdint>
#include <string>
#include <string_view>

#include "quorvel/document.hpp"

namespace quorvel::detail {

// Appends text with every tab, line feed and carriage return replaced by one
// space each, so that no field or comment can break the line structure of
// CoNLL-U. Code point counts stay as they were.
void append_conll_text(std::string& out, std::string_view text);

// The pooled string, or "_" for the absent id or an empty string (unescaped).
std::string field_or_underscore(const StringPool& pool, std::uint32_t id);

// Appends one sentence's text: comment lines, then the body lines; no final newline.
void append_conll_sentence(std::string& out, const DocumentStorage& storage, std::uint32_t sentence);

// One word or empty-word line, without newline.
std::string write_conll_word(const DocumentStorage& storage, std::uint32_t row);

}  // namespace quorvel::detail
