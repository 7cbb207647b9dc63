/*
 * Out-of-line UTF-8 helpers. One builds the error that decode_utf8_at throws. decode_utf8 calls
 * decode_utf8_at in a loop until the bytes run out, so it inherits decode_utf8_at's strict checks
 * and error offsets. append_utf8 does the reverse, from a code point to bytes.
 */
#include "document/unicode.hpp"

#include <stdexcept>

namespace quorvel::detail {

void throw_invalid_utf8(std::uint64_t offset) {
    throw std::invalid_argument("invalid UTF-8 sequence at byte offset " + std::to_string(offset));
}

std::vector<std::uint32_t> decode_utf8(std::string_view bytes) {
    std::vector<std::uint32_t> out;
    // No code point is shorter than one byte, so the byte count is an upper bound on the number of
    // code points.
    out.reserve(bytes.size());
    std::uint32_t codepoint = 0;
    std::size_t p = 0;
    while (p < bytes.size()) {
        p += decode_utf8_at(bytes, p, codepoint);
        out.push_back(codepoint);
    }
    return out;
}

void append_utf8(std::uint32_t codepoint, std::string& out) {
    if (codepoint < 0x80) {
        out.push_back(static_cast<char>(codepoint));
    } else if (codepoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codepoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codepoint & 0x3F)));
    } else if (codepoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codepoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codepoint & 0x3F)));
    } else {
        // The four-byte form takes 21 bits, three in the lead byte and six in each following byte.
        out.push_back(static_cast<char>(0xF0 | (codepoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codepoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codepoint & 0x3F)));
    }
}

}  // namespace quorvel::detail
