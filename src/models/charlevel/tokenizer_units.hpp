#pragma once
// Character units and paragraphs of the tokenizer.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "quorvel/models.hpp"

namespace quorvel::detail {

using TokenizerParagraph = std::vector<TokenizerUnit>;

// Whitespace that separates paragraphs and is collapsed to one space inside them.
bool is_paragraph_whitespace(std::uint32_t codepoint) noexcept;
// Whitespace trimmed from the end of a paragraph (the paragraph set without most C1 controls).
bool is_trailing_trim_whitespace(std::uint32_t codepoint) noexcept;

// One unit per code point, offsets 0, 1, 2, ...; invalid UTF-8 throws TokenizerModelError
// "invalid UTF-8 sequence at byte offset N".
std::vector<TokenizerUnit> split_units(std::string_view text);

// Paragraphs at blank lines, whitespace runs collapsed to one space unit, line feeds dropped when
// skip_newline is set. Every paragraph is non-empty; units keep their offsets in the whole text.
std::vector<TokenizerParagraph> split_paragraphs(std::string_view text, bool skip_newline);

// The concatenated unit texts of a paragraph.
std::string paragraph_text(const TokenizerParagraph& paragraph);

}  // namespace quorvel::detail
