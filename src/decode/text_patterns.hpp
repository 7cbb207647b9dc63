#pragma once
// Byte-level text patterns of the tokenizer: four structural features (field labels, telephone numbers, dates,
// amounts of money) and the e-mail and web-address rule. Each is a hand-written matcher that finds exactly
// the matches a backtracking ECMAScript engine finds for the pattern, searched left to right with every
// search resuming where the previous match ended, but in time linear in the text and without recursion,
// so any paragraph, however long, is safe to match.

#include <cstddef>
#include <string_view>
#include <vector>

namespace quorvel::detail {

enum class TokenizerPattern {
    // \b[A-Z][a-zA-Z]*(?:\s[A-Z][a-zA-Z]*){0,2}\s*:
    labeled_field,
    // (?:\([0-9]{3}\)\s?[0-9]{3}-[0-9]{4})|(?:\b[0-9]{3}-[0-9]{3}-[0-9]{4}\b)|(?:\bx[0-9]{3,5}\b)
    phone_id,
    // (?:\b[0-9]{1,2}/[0-9]{1,2}/[0-9]{2,4}\b)|(?:\b(?:January|...|December)\s+[0-9]{1,2},?\s+[0-9]{4}\b)
    date_pattern,
    // \$\s?[0-9][0-9,]*(?:\.[0-9]+)?
    currency,
    // e-mail addresses and web addresses (the long pattern quoted in address_pattern.cpp)
    address,
};

// A match over bytes [begin, end).
struct PatternMatch {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Every match of the pattern over the text, in text order (successive leftmost searches).
std::vector<PatternMatch> find_pattern_matches(TokenizerPattern pattern, std::string_view text);
std::vector<PatternMatch> find_address_matches(std::string_view text);

// Sets marks[u] to 1 for every unit u covered by a match; the text is the concatenation of the units'
// UTF-8 bytes, marks has one entry per unit. A match ending inside a multi-byte character does not mark it.
void pattern_unit_mask(std::string_view text, TokenizerPattern pattern, std::vector<float>& marks);

// ASCII byte classes of the patterns: \s and \b see single bytes, so only ASCII counts.
inline bool pattern_is_space(unsigned char b) noexcept { return b == ' ' || (b >= 0x09 && b <= 0x0D); }
inline bool pattern_is_digit(unsigned char b) noexcept { return b >= '0' && b <= '9'; }
inline bool pattern_is_upper(unsigned char b) noexcept { return b >= 'A' && b <= 'Z'; }
inline bool pattern_is_lower(unsigned char b) noexcept { return b >= 'a' && b <= 'z'; }
inline bool pattern_is_alpha(unsigned char b) noexcept { return pattern_is_upper(b) || pattern_is_lower(b); }
inline bool pattern_is_alnum(unsigned char b) noexcept { return pattern_is_alpha(b) || pattern_is_digit(b); }
inline bool pattern_is_word(unsigned char b) noexcept { return pattern_is_alnum(b) || b == '_'; }

}  // namespace quorvel::detail
