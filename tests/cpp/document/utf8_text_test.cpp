/*
 * Checks Utf8Text, which validates UTF-8 when constructed and then counts, locates and slices by
 * code point index, and detail::split_codepoints, which splits text into one string per code
 * point. Failures are matched by exception type and exact message through expect_error. Index
 * bounds treat the code point count as a valid end position, so empty text still answers
 * byte_offset(0) and slice(0, 0).
 */
#include <stdexcept>
#include <string>
#include <vector>

#include "document/unicode.hpp"
#include "document_test_support.hpp"

namespace quorvel {
namespace {

using testing::expect_error;

// The offset is a size_t because it is formatted with std::to_string into the expected message.
struct InvalidCase {
    const char* name;
    std::string bytes;
    std::size_t offset;
};

TEST(Utf8TextTest, RejectsInvalidSequencesAtTheRightOffset) {
    // A bad continuation byte is reported at itself ("a\xC3\x28" gives 2), but too few remaining
    // bytes is reported at the lead byte, even when the byte that is present is also bad
    // ("xy\xE2\x28" gives 2).
    const InvalidCase cases[] = {
        {"lone lead byte at the end", "ab\xC3", 2},
        {"bad continuation reported at itself", "a\xC3\x28", 2},
        {"too few bytes beats a bad continuation", "xy\xE2\x28", 2},
        {"bad third byte", "\xE2\x82\x28", 2},
        {"bad fourth byte", "\xF0\x9F\x98\x28", 3},
        {"overlong two-byte zero", std::string("\xC0\x80", 2), 0},
        {"overlong three-byte zero", "\xE0\x80\x80", 0},
        {"surrogate", "a\xED\xA0\x80", 1},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
        {"leading continuation byte", "\x80" "a", 0},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", 0},
        {"truncated four-byte sequence", "\xF0\x9F\x98", 0},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE attaches the case name to any failure raised inside expect_error.
        SCOPED_TRACE(c.name);
        expect_error<std::invalid_argument>([&] { Utf8Text text(c.bytes); },
                                            "invalid UTF-8 sequence at byte offset " + std::to_string(c.offset));
    }
}

TEST(Utf8TextTest, EmptyText) {
    const Utf8Text text("");
    EXPECT_EQ(text.codepoint_count(), 0u);
    EXPECT_EQ(text.byte_offset(0), 0u);
    EXPECT_EQ(text.slice(0, 0), "");
    expect_error<std::out_of_range>([&] { text.byte_offset(1); }, "code point index is outside the document");
    expect_error<std::out_of_range>([&] { text.slice(0, 1); }, "code point slice is outside the document");
}

TEST(Utf8TextTest, CountsCodePointsNotBytes) {
    // a, é (2 bytes), € (3 bytes), 😀 (4 bytes), b
    const Utf8Text text("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "b");
    ASSERT_EQ(text.codepoint_count(), 5u);
    // byte_offset(i) is the byte where code point i starts: 0, then 1 after a, 3 after é, 6 after
    // €, 10 after the 4-byte sequence. Index 5, the count, maps to the full length 11.
    const std::uint64_t expected[] = {0, 1, 3, 6, 10, 11};
    for (std::size_t i = 0; i <= 5; ++i) EXPECT_EQ(text.byte_offset(i), expected[i]) << i;
    EXPECT_EQ(text.slice(1, 2), "\xC3\xA9");
    EXPECT_EQ(text.slice(3, 4), "\xF0\x9F\x98\x80");
    EXPECT_EQ(text.slice(2, 5), "\xE2\x82\xAC\xF0\x9F\x98\x80" "b");
    EXPECT_EQ(text.slice(5, 5), "");
    EXPECT_EQ(text.bytes().size(), 11u);
}

TEST(Utf8TextTest, SliceBoundsAreChecked) {
    const Utf8Text text("abc");
    // A start after the end (2, 1) is rejected, as is an end past the count (0, 4); index 3 on a
    // 3-code-point text is the valid end.
    expect_error<std::out_of_range>([&] { text.slice(2, 1); }, "code point slice is outside the document");
    expect_error<std::out_of_range>([&] { text.slice(0, 4); }, "code point slice is outside the document");
    expect_error<std::out_of_range>([&] { text.byte_offset(4); }, "code point index is outside the document");
    EXPECT_EQ(text.byte_offset(3), 3u);
}

TEST(Utf8TextTest, AcceptsBoundaryCodePoints) {
    // The explicit length 20 is needed because the bytes begin with a NUL. The eight code points
    // are each side of every length boundary: 0, 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000 and
    // 0x10FFFF.
    const Utf8Text text(std::string("\x00\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", 20));
    EXPECT_EQ(text.codepoint_count(), 8u);
}

// The models' character lists: one string per code point, invalid UTF-8 refused as a text is.
TEST(Utf8TextTest, SplitCodepoints) {
    EXPECT_TRUE(detail::split_codepoints("").empty());
    EXPECT_EQ(detail::split_codepoints("a\xC3\xA9\xF0\x9F\x98\x80"),
              (std::vector<std::string>{"a", "\xC3\xA9", "\xF0\x9F\x98\x80"}));
    // split_codepoints reports the same message and offset as Utf8Text: the lone lead byte in
    // "ab\xC3" is at 2.
    expect_error<std::invalid_argument>([] { detail::split_codepoints("ab\xC3"); },
                                        "invalid UTF-8 sequence at byte offset 2");
}

}  // namespace
}  // namespace quorvel
