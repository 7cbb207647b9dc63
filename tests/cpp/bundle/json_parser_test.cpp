/*
 * Checks parse_json's exact error messages, its number and string decoding, containers, the
 * nesting limit, and the file loaders load_json and load_text_file. Each error is a JsonError
 * whose text ends with a zero-based byte offset into the input. Errors are captured through
 * error_text, so a wrong exception type, or no exception at all, shows up as a mismatched string
 * instead of aborting the test. The file tests write into a scratch directory under the system
 * temp path, which is wiped before and after use.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "support/expect_error.hpp"
#include "quorvel/bundle.hpp"

namespace {

using quorvel::detail::JsonError;
using quorvel::detail::JsonValue;
using quorvel::detail::parse_json;

// Returns the JsonError message that parsing text throws, or error_text's marker text when it
// throws another exception or none.
std::string parse_error(std::string_view text) {
    return quorvel::testing::error_text<JsonError>([&] { parse_json(text); });
}

// One malformed input paired with the full message it must produce, byte offset included.
struct ErrorCase {
    std::string text;
    std::string message;
};

TEST(JsonParser, ErrorsNameTheMessageAndBytePosition) {
    // The explicit length of 5 is needed because a plain literal would stop at the NUL. As with
    // the tab case, the reported offset is 3, one past the offending byte.
    const std::string nul_in_string("\"a\0b\"", 5);
    const ErrorCase cases[] = {
        {"", "unexpected end of JSON at JSON byte 0"},
        {"  ", "unexpected end of JSON at JSON byte 2"},
        {"[1,]", "unexpected JSON token at JSON byte 3"},
        {"[1 2]", "expected ',' at JSON byte 3"},
        {"[1", "expected ',' at JSON byte 2"},
        {"{\"a\":1,}", "expected object key at JSON byte 7"},
        {"{\"a\" 1}", "expected ':' at JSON byte 5"},
        {"{\"a\":1", "expected ',' at JSON byte 6"},
        {"{", "expected object key at JSON byte 1"},
        {"+1", "unexpected JSON token at JSON byte 0"},
        {".5", "unexpected JSON token at JSON byte 0"},
        {"tru", "invalid JSON literal at JSON byte 0"},
        {"nul", "invalid JSON literal at JSON byte 0"},
        {"fals", "invalid JSON literal at JSON byte 0"},
        {"[nulL]", "invalid JSON literal at JSON byte 1"},
        {"truex", "unexpected trailing data at JSON byte 4"},
        {"[truex]", "expected ',' at JSON byte 5"},
        {"1 2", "unexpected trailing data at JSON byte 2"},
        {"01", "leading zero in number at JSON byte 1"},
        {"-", "truncated number at JSON byte 1"},
        {"-x", "invalid number at JSON byte 1"},
        {"1.", "missing fractional digits at JSON byte 2"},
        {"1.e5", "missing fractional digits at JSON byte 2"},
        {"1e+", "missing exponent digits at JSON byte 3"},
        {"1e", "missing exponent digits at JSON byte 2"},
        {"1e400", "invalid floating-point number at JSON byte 5"},
        {"-1e400", "invalid floating-point number at JSON byte 6"},
        {"{\"a\":1,\"a\":2}", "duplicate object key at JSON byte 12"},
        {"{\"a\":1,\"\\u0061\":2}", "duplicate object key at JSON byte 17"},
        {"\"\\ude00\"", "unpaired low surrogate at JSON byte 7"},
        {"\"\\ud83d\"", "missing low surrogate at JSON byte 7"},
        {"\"\\ud83d\\u0041\"", "invalid low surrogate at JSON byte 13"},
        {"\"\\u12G4\"", "invalid Unicode escape at JSON byte 6"},
        {"\"\\u12\"", "truncated Unicode escape at JSON byte 3"},
        {"\"\\x\"", "invalid string escape at JSON byte 3"},
        {"\"\\", "truncated string escape at JSON byte 2"},
        {"\"a\tb\"", "unescaped control character in string at JSON byte 3"},
        {nul_in_string, "unescaped control character in string at JSON byte 3"},
        {"\"abc", "unterminated string at JSON byte 4"},
        {"\xEF\xBB\xBF{}", "unexpected JSON token at JSON byte 0"},
        {"[1\f]", "expected ',' at JSON byte 2"},
        {"[1,\f2]", "unexpected JSON token at JSON byte 3"},
        {"{1:2}", "expected object key at JSON byte 1"},
    };
    for (const ErrorCase& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << "text: " << c.text;
}

TEST(JsonParser, NumbersKeepIntegersWhereTheyFit) {
    // Integers that fit in int64 stay integers, and one past either end falls back to a double
    // instead of failing.
    EXPECT_EQ(parse_json("9223372036854775807").as_integer(), INT64_MAX);
    EXPECT_EQ(parse_json("-9223372036854775808").as_integer(), INT64_MIN);
    const JsonValue big = parse_json("9223372036854775808");
    EXPECT_FALSE(big.is_integer());
    EXPECT_EQ(big.as_number(), 9223372036854775808.0);
    EXPECT_FALSE(parse_json("-9223372036854775809").is_integer());
    // -0 is the integer zero, while -0.0 is a double that keeps its sign bit.
    EXPECT_EQ(parse_json("-0").as_integer(), 0);
    const JsonValue negative_zero = parse_json("-0.0");
    EXPECT_FALSE(negative_zero.is_integer());
    EXPECT_TRUE(std::signbit(negative_zero.as_number()));
    // An exponent or a fraction makes the value a double even when it is whole.
    for (const char* text : {"1E5", "1e5", "100000.0"}) {
        const JsonValue value = parse_json(text);
        EXPECT_FALSE(value.is_integer()) << text;
        EXPECT_EQ(value.as_number(), 100000.0) << text;
    }
    // Underflow rounds to 0.0 instead of raising the error that 1e400 gets.
    EXPECT_EQ(parse_json("1e-400").as_number(), 0.0);
    EXPECT_EQ(parse_json("-12.5e-1").as_number(), -1.25);
    EXPECT_EQ(parse_json("1.7976931348623157e308").as_number(), 1.7976931348623157e308);
}

TEST(JsonParser, StringsDecodeEscapesAndKeepRawBytes) {
    EXPECT_EQ(parse_json("\"\\ud83d\\ude00\"").as_string(), "\xF0\x9F\x98\x80");
    EXPECT_EQ(parse_json("\"\\u00e9\"").as_string(), "\xC3\xA9");
    EXPECT_EQ(parse_json("\"\\u20AC\"").as_string(), "\xE2\x82\xAC");
    EXPECT_EQ(parse_json("\"\\u0000\"").as_string(), std::string(1, '\0'));
    EXPECT_EQ(parse_json("\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"").as_string(), "\"\\/\b\f\n\r\t");
    // Bytes that are not valid UTF-8 pass through unchanged instead of being rejected.
    EXPECT_EQ(parse_json("\"\xFF\x80\"").as_string(), "\xFF\x80");
}

TEST(JsonParser, ContainersAndWhitespace) {
    // Space, tab, CR and LF are skipped around every token.
    const JsonValue value = parse_json(" \t\r\n{\"b\": [1, 2.5, \"x\", null, true, false, [], {}], \"a\" : {}}\n");
    ASSERT_TRUE(value.is_object());
    const auto& members = value.as_object();
    ASSERT_EQ(members.size(), 2u);
    // Members come back sorted by key, so "a" is first although it was written second.
    EXPECT_EQ(members.begin()->first, "a");
    const auto& items = value.at("b").as_array();
    ASSERT_EQ(items.size(), 8u);
    EXPECT_EQ(items[0].as_integer(), 1);
    EXPECT_EQ(items[1].as_number(), 2.5);
    EXPECT_EQ(items[2].as_string(), "x");
    EXPECT_TRUE(items[3].is_null());
    EXPECT_TRUE(items[4].as_bool());
    EXPECT_FALSE(items[5].as_bool());
    EXPECT_TRUE(items[6].as_array().empty());
    EXPECT_TRUE(items[7].as_object().empty());
}

// Nesting is bounded so that a hostile text cannot exhaust the stack; the error names the opening byte
// that goes one level too deep.
TEST(JsonParser, NestingDepthIsBounded) {
    // Exactly limit levels of arrays, or of objects, still parse.
    const std::size_t limit = quorvel::detail::kMaxJsonDepth;
    const std::string deepest = std::string(limit, '[') + std::string(limit, ']');
    EXPECT_TRUE(parse_json(deepest).is_array());
    const std::string objects = [&] {
        std::string text;
        for (std::size_t i = 0; i < limit; ++i) text += "{\"k\":";
        text += "1";
        text += std::string(limit, '}');
        return text;
    }();
    EXPECT_TRUE(parse_json(objects).is_object());

    const std::string message = "JSON nesting is deeper than " + std::to_string(limit) + " levels at JSON byte ";
    // With limit + 1 brackets at bytes 0 to limit, the one at byte limit is the first too deep.
    EXPECT_EQ(parse_error(std::string(limit + 1, '[') + std::string(limit + 1, ']')), message + std::to_string(limit));
    // After the five-byte prefix the object is already level one, so the limit-th bracket, at byte
    // 5 + limit - 1, goes one level too deep.
    EXPECT_EQ(parse_error("{\"a\":" + std::string(limit, '[')), message + std::to_string(5 + limit - 1));
    // Far deeper than any stack could take by recursion.
    EXPECT_EQ(parse_error(std::string(10'000'000, '[')), message + std::to_string(limit));
}

TEST(JsonFiles, LoadAndReportFileErrors) {
    // The directory may remain from an earlier run, so it is removed before use and again at the
    // end.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "quorvel_json_files_test";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::filesystem::path missing = dir / "missing.json";
    using quorvel::testing::error_text;
    // A path that cannot be opened gives the open error with the path appended.
    EXPECT_EQ(error_text<JsonError>([&] { quorvel::detail::load_json(missing); }),
              "cannot open JSON file: " + missing.string());
    // An empty file reads as an empty string without error; only parsing it fails, at byte 0.
    const std::filesystem::path empty = dir / "empty.json";
    { std::FILE* file = std::fopen(empty.c_str(), "wb"); std::fclose(file); }
    EXPECT_EQ(quorvel::detail::load_text_file(empty), "");
    EXPECT_EQ(error_text<JsonError>([&] { quorvel::detail::load_json(empty); }),
              "unexpected end of JSON at JSON byte 0");
    // Bytes come back unchanged: no newline translation, byte-order mark kept.
    const std::string bytes("\xEF\xBB\xBF{\r\n}\0x", 8);
    const std::filesystem::path raw = dir / "raw.json";
    { std::FILE* file = std::fopen(raw.c_str(), "wb"); std::fwrite(bytes.data(), 1, bytes.size(), file); std::fclose(file); }
    // The eight bytes hold a CR LF pair, a NUL and a byte after it, so the comparison catches
    // text-mode translation or a read that stops at NUL.
    EXPECT_EQ(quorvel::detail::load_text_file(raw), bytes);
    // A directory or a device is no file to read to its end.
    for (const std::filesystem::path& path : {dir, std::filesystem::path("/dev/zero")}) {
        // Reading /dev/zero to its end would never finish, so both a directory and a device are
        // refused with the not-a-regular-file reason.
        EXPECT_EQ(error_text<JsonError>([&] { quorvel::detail::load_text_file(path); }),
                  "cannot read JSON file: " + path.string() + ": not a regular file");
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
