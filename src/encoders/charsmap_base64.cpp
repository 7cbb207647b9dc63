// Base64 decoding of precompiled character maps.

#include "encoders/charsmap_base64.hpp"

#include "quorvel/encoders.hpp"

namespace quorvel::detail {

namespace {

// The 6-bit value of a base64 digit, or -1.
int digit_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

// Each group of four digits fills 24 bits, with "=" counted as zero; the bits are then written out
// high byte first.
std::vector<std::uint8_t> decode_charsmap_base64(std::string_view text) {
    if (text.size() % 4 != 0) throw TransformerError("invalid base64 tokenizer charsmap length");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t group = 0; group < text.size(); group += 4) {
        std::uint32_t bits = 0;
        int padding = 0;
        for (std::size_t i = group; i < group + 4; ++i) {
            int value = 0;
            if (text[i] == '=') {
                ++padding;
            } else if (padding > 0 || (value = digit_value(text[i])) < 0) {
                throw TransformerError("invalid base64 tokenizer charsmap");
            }
            bits = (bits << 6) | static_cast<std::uint32_t>(value);
        }
        bytes.push_back(static_cast<std::uint8_t>(bits >> 16));
        // With one "=" the group gives two bytes, with two "=" it gives one byte, and with none it
        // gives all three.
        if (padding == 0 || padding == 1) bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
        if (padding == 0) bytes.push_back(static_cast<std::uint8_t>(bits));
    }
    return bytes;
}

}  // namespace quorvel::detail
