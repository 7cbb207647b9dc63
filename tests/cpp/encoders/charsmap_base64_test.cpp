// Base64 character maps of unigram tokenizers in transformer assets.

#include "encoders/charsmap_base64.hpp"

#include <gtest/gtest.h>

#include "quorvel/encoders.hpp"
#include "support/expect_error.hpp"

namespace quorvel {
namespace {

TEST(CharsmapBase64Test, DecodesEachGroupOnItsOwn) {
    struct Case {
        std::string text;
        std::vector<std::uint8_t> bytes;
    };
    // Each group of four characters decodes by itself, so padding may end one group and more text
    // may follow. A group with padding in every place but the first still yields one byte, and so
    // does a group of padding alone.
    const Case cases[] = {
        {"", {}},
        {"QQ==", {0x41}},
        {"QUI=", {0x41, 0x42}},
        {"QUJD", {0x41, 0x42, 0x43}},
        {"AAAAAA==", {0, 0, 0, 0}},
        {"QQ==QUJD", {0x41, 0x41, 0x42, 0x43}},  // padding inside the text
        {"+/+/", {0xFB, 0xFF, 0xBF}},
        {"Q===", {0x40}},
        {"====", {0x00}},
    };
    for (const Case& c : cases) EXPECT_EQ(detail::decode_charsmap_base64(c.text), c.bytes) << c.text;
}

TEST(CharsmapBase64Test, RefusesBadText) {
    struct Case {
        std::string text, message;
    };
    // Lengths that are not a multiple of four get the length message. "QUJD QQ=" has eight
    // characters, so it fails on the space instead.
    const Case cases[] = {
        {"QUJDR", "invalid base64 tokenizer charsmap length"},
        {"Q", "invalid base64 tokenizer charsmap length"},
        {"QU*D", "invalid base64 tokenizer charsmap"},
        {"Q=A=", "invalid base64 tokenizer charsmap"},
        {"QUJ-", "invalid base64 tokenizer charsmap"},
        {"QUJD QQ=", "invalid base64 tokenizer charsmap"},
    };
    for (const Case& c : cases) {
        testing::expect_error<TransformerError>([&] { detail::decode_charsmap_base64(c.text); }, c.message);
    }
}

}  // namespace
}  // namespace quorvel
