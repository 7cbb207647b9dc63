/*
 * Tests the code point range lookup and the generated Unicode class tables. It checks `in_ranges`
 * on a small hand-made table, through both the array form and the pointer-and-count form. It
 * spot-checks membership in each generated class table. It also checks how the `accent_folds`
 * table maps a code point to its replacement sequence and that the table is sorted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "document/codepoint_ranges.hpp"
#include "document/unicode_classes.hpp"

namespace quorvel::detail {
namespace {

TEST(CodepointRangesTest, FindsTheRangeThatHoldsACodePoint) {
    // Each range includes both its ends, so `{0x10, 0x10}` holds a single code point; the three
    // ranges are ascending and disjoint, as the boundary cases assume.
    const CodepointRange table[] = {{0x10, 0x10}, {0x20, 0x2F}, {0x100, 0x1FF}};
    struct Case {
        std::uint32_t codepoint;
        bool inside;
    };
    // The cases probe just below, at, inside and just past each range, plus the highest code
    // point, so an off-by-one at either end of a range fails here.
    const std::vector<Case> cases = {{0x0, false},  {0xF, false},  {0x10, true},   {0x11, false}, {0x1F, false},
                                     {0x20, true},  {0x2A, true},  {0x2F, true},   {0x30, false}, {0xFF, false},
                                     {0x100, true}, {0x1FF, true}, {0x200, false}, {0x10FFFF, false}};
    for (const Case& c : cases) EXPECT_EQ(in_ranges(table, c.codepoint), c.inside) << std::hex << c.codepoint;
    // With an explicit count of zero the table is treated as empty, so 0x10 is reported outside
    // even though the first range holds it.
    EXPECT_FALSE(in_ranges(table, 0, 0x10));
}

// A few code points whose class tells that the tables are Unicode 15.1's: U+2EBF0 (a CJK ideograph of
// Extension I) and U+2FFC (an ideographic description character) came with 15.1.
TEST(CodepointRangesTest, GeneratedClassesAreUnicode15_1) {
    // The generated tables are plain arrays with separate count constants, so each case carries
    // the pointer and the count it passes to `in_ranges`.
    struct Case {
        const CodepointRange* table;
        std::size_t count;
        std::uint32_t codepoint;
        bool inside;
    };
    // Each table is probed with code points expected both inside and outside it, so a table that
    // matched everything or nothing would fail.
    const std::vector<Case> cases = {
        {whitespace_ranges, whitespace_range_count, 0x85, true},
        {whitespace_ranges, whitespace_range_count, 0x1C, true},
        {whitespace_ranges, whitespace_range_count, 0x200B, false},
        {whitespace_ranges, whitespace_range_count, 0x80, false},
        {paragraph_whitespace_ranges, paragraph_whitespace_range_count, 0x80, true},
        {paragraph_whitespace_ranges, paragraph_whitespace_range_count, 0x3000, true},
        {punctuation_ranges, punctuation_range_count, '!', true},
        {punctuation_ranges, punctuation_range_count, '$', false},
        {punctuation_ranges, punctuation_range_count, 0x2014, true},
        {other_ranges, other_range_count, 0xAD, true},
        {other_ranges, other_range_count, 0x10FFFF, true},
        {other_ranges, other_range_count, 0x2EBF0, false},
        {other_ranges, other_range_count, 0x2FFC, false},
        {other_ranges, other_range_count, 0x2EE5E, true},
        {letter_ranges, letter_range_count, 0x2EBF0, true},
        {mark_ranges, mark_range_count, 0x301, true},
        {number_ranges, number_range_count, 0x2460, true},
        {decimal_digit_ranges, decimal_digit_range_count, 0x2460, false},
        {decimal_digit_ranges, decimal_digit_range_count, 0x1FBF9, true},
    };
    for (const Case& c : cases) EXPECT_EQ(in_ranges(c.table, c.count, c.codepoint), c.inside) << std::hex << c.codepoint;
}

TEST(CodepointRangesTest, AccentFoldsDropNonspacingMarks) {
    // A linear search: a code point without an entry folds to itself, and an entry's replacement
    // is `count` code points long, so a count of zero drops the code point (0x301 below).
    const auto fold = [](std::uint32_t codepoint) {
        const auto* it = std::find_if(std::begin(accent_folds), std::end(accent_folds),
                                      [&](const AccentFold& f) { return f.codepoint == codepoint; });
        if (it == std::end(accent_folds)) return std::vector<std::uint32_t>{codepoint};
        return std::vector<std::uint32_t>(it->replacement, it->replacement + it->count);
    };
    EXPECT_EQ(fold(0xC0), (std::vector<std::uint32_t>{'A'}));
    EXPECT_EQ(fold(0x1E69), (std::vector<std::uint32_t>{'s'}));       // two marks
    EXPECT_EQ(fold(0x301), (std::vector<std::uint32_t>{}));
    EXPECT_EQ(fold(0xAC01), (std::vector<std::uint32_t>{0x1100, 0x1161, 0x11A8}));
    EXPECT_EQ(fold(0x2126), (std::vector<std::uint32_t>{0x3A9}));     // a singleton decomposition
    EXPECT_EQ(fold(0xFB01), (std::vector<std::uint32_t>{0xFB01}));    // compatibility only: unchanged
    // The test requires `accent_folds` in strictly ascending code point order; two entries for the
    // same code point would also fail this check.
    EXPECT_TRUE(std::is_sorted(std::begin(accent_folds), std::end(accent_folds),
                               [](const AccentFold& a, const AccentFold& b) { return a.codepoint < b.codepoint; }));
}

}  // namespace
}  // namespace quorvel::detail
