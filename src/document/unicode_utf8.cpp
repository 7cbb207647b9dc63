#include "document/unicode.hpp"

#include <stdexcept>

namespace quorvel::detail {

void throw_invalid_utf8(std::uint64_t offset) {
    throw std::invalid_argument("invalid UTF-8 sequence at byte offset " + std::to_string(offset));
}

std::vector<std::uint32_t> decode_utf8(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::vector<std::uint32_t> out;
    out.reserve(n);
    std::size_t p = 0;
    while (p < n) {
        const unsigned char lead = data[p];
        if (lead < 0x80) {
            out.push_back(lead);
            ++p;
            continue;
        }
        std::size_t length;
        std::uint32_t value;
        std::uint32_t minimum;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            value = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            value = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            value = lead & 0x07;
            minimum = 0x10000;
        } else {
            throw_invalid_utf8(p);  // a stray continuation byte or 11111xxx
        }
        if (length > n - p) throw_invalid_utf8(p);
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char byte = data[p + k];
            if ((byte & 0xC0) != 0x80) throw_invalid_utf8(p + k);
            value = (value << 6) | (byte & 0x3F);
        }
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            throw_invalid_utf8(p);
        }
        out.push_back(value);
        p += length;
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
        out.push_back(static_cast<char>(0xF0 | (codepoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codepoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codepoint & 0x3F)));
    }
}

}  // namespace quorvel::detail
