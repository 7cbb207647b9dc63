/*
 * Each class test takes a code point, the range table of its class and that class's bit. Below 128
 * the answer comes from one precomputed byte per code point; above that it comes from the range
 * table. The byte table is filled on the first call from the same six tables, so both paths agree
 * when each table is paired with its own bit, as the six wrappers do.
 */
#pragma once
// Character classes of the subword tokenizers, over the generated Unicode 15.1 tables; ASCII code points
// are answered from a small table built once from the same ranges.

#include <array>
#include <cstdint>

#include "document/unicode_classes.hpp"

namespace quorvel::detail {

// Distinct bits, so one byte can hold every class of a code point at once.
enum SubwordClassBit : std::uint8_t {
    kClassWhitespace = 1u << 0,
    kClassPunctuation = 1u << 1,
    kClassOther = 1u << 2,
    kClassMark = 1u << 3,
    kClassNumber = 1u << 4,
    kClassLetter = 1u << 5,
};

inline const std::array<std::uint8_t, 128>& ascii_subword_classes() {
    // A function-local static is initialised exactly once, on first use, even with concurrent
    // callers.
    static const std::array<std::uint8_t, 128> table = [] {
        std::array<std::uint8_t, 128> bits{};
        for (std::uint32_t c = 0; c < 128; ++c) {
            std::uint8_t b = 0;
            if (in_ranges(whitespace_ranges, c)) b |= kClassWhitespace;
            if (in_ranges(punctuation_ranges, c)) b |= kClassPunctuation;
            if (in_ranges(other_ranges, c)) b |= kClassOther;
            if (in_ranges(mark_ranges, c)) b |= kClassMark;
            if (in_ranges(number_ranges, c)) b |= kClassNumber;
            if (in_ranges(letter_ranges, c)) b |= kClassLetter;
            bits[c] = b;
        }
        return bits;
    }();
    return table;
}

template <std::size_t N>
bool in_subword_class(const CodepointRange (&table)[N], SubwordClassBit bit, std::uint32_t c) {
    // The table argument is not consulted here; only the bit selects the answer.
    if (c < 128) return (ascii_subword_classes()[c] & bit) != 0;
    return in_ranges(table, c);
}

inline bool is_subword_whitespace(std::uint32_t c) { return in_subword_class(whitespace_ranges, kClassWhitespace, c); }
inline bool is_subword_punctuation(std::uint32_t c) {
    return in_subword_class(punctuation_ranges, kClassPunctuation, c);
}
inline bool is_subword_other(std::uint32_t c) { return in_subword_class(other_ranges, kClassOther, c); }
inline bool is_subword_mark(std::uint32_t c) { return in_subword_class(mark_ranges, kClassMark, c); }
inline bool is_subword_number(std::uint32_t c) { return in_subword_class(number_ranges, kClassNumber, c); }
inline bool is_subword_letter(std::uint32_t c) { return in_subword_class(letter_ranges, kClassLetter, c); }

}  // namespace quorvel::detail
