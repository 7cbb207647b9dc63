// Character units and paragraphs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/charlevel/tokenizer_units.hpp"

namespace {

using quorvel::detail::split_paragraphs;
using quorvel::detail::split_units;

// Each paragraph as its unit texts with their offsets, e.g. "a@0 _@1 b@2" (a space unit shows as _).
std::string shape(const std::string& text, bool skip_newline) {
    std::string out;
    for (const auto& paragraph : split_paragraphs(text, skip_newline)) {
        // " | " separates paragraphs; units within a paragraph are separated by single spaces.
        if (!out.empty()) out += " | ";
        std::string units;
        for (const auto& unit : paragraph) {
            if (!units.empty()) units += " ";
            // A unit whose codepoint is a space prints as "_" whatever its bytes; any other unit
            // prints its own text. The byte offset of the unit's start follows the "@".
            units += (unit.codepoint == ' ' ? std::string("_") : unit.text) + "@" + std::to_string(unit.offset);
            // "!" marks a space unit whose text is not a single space. None of the expectations
            // contain "!", so they also check that every collapsed whitespace unit carries the
            // text " ".
            if (unit.codepoint == ' ' && unit.text != " ") units += "!";
        }
        out += units;
    }
    return out;
}

TEST(TokenizerParagraphs, SplitAtBlankLinesAndCollapseWhitespace) {
    struct Case {
        std::string text;
        bool skip_newline;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a\n\nb", false, "a@0 | b@3"},
        {"a\r\n\r\nb", false, "a@0 | b@5"},
        {"a\n \t\nb", false, "a@0 | b@5"},
        {"a\nb", false, "a@0 _@1 b@2"},
        {"a\nb", true, "a@0 b@2"},
        {"a\n\n   b", false, "a@0 | _@3 b@6"},
        {"a \n b", true, "a@0 _@1 b@4"},
        {"", false, ""},
        {" \t\n\n \r\n", false, ""},
        {"abc\n\n", false, "a@0 b@1 c@2"},
        {"x\xC2\x80", false, "x@0 _@1"},
        {"\xC2\x85", false, ""},
        {"\xC2\x80", false, "_@0"},
        {"a\xC2\xA0\xE3\x80\x80 b", false, "a@0 _@1 b@4"},
        {"\xC3\xA9\n\nb", false, "\xC3\xA9@0 | b@3"},
        {"a\tb\x0B" "c", false, "a@0 _@1 b@2 _@3 c@4"},
    };
    // The raw input is printed on failure to name the case.
    for (const Case& c : cases) EXPECT_EQ(shape(c.text, c.skip_newline), c.expected) << c.text;
}

TEST(TokenizerParagraphs, InvalidUtf8NamesTheByteOffset) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\xC3\x28", "1"}, {"\xC0\x80", "0"}, {"ab\xED\xA0\x80", "2"}, {"\xF4\x90\x80\x80", "0"},
        {"x\xE2\x82", "1"}, {"\x80", "0"},
    };
    // Each byte string must throw TokenizerModelError, and its message must name exactly the given
    // offset. ADD_FAILURE records the case if nothing is thrown.
    for (const auto& [bytes, offset] : cases) {
        try {
            split_paragraphs(bytes, false);
            ADD_FAILURE() << "no error for offset " << offset;
        } catch (const quorvel::TokenizerModelError& error) {
            EXPECT_EQ(std::string(error.what()), "invalid UTF-8 sequence at byte offset " + offset);
        }
    }
    // split_units must treat the four-byte sequence as one unit: five bytes give two units, not
    // five.
    EXPECT_EQ(split_units("\xF0\x9F\x98\x80z").size(), 2u);
}

}  // namespace
