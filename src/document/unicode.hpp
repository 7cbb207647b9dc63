#pragma once

// UTF-8 decoding and encoding, and Unicode case tests, case mappings and
// normalisation of UTF-8 words. The case functions run over constant tables
// compiled into the library; only the normalisation goes through ICU.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::detail {

// Throws std::invalid_argument "invalid UTF-8 sequence at byte offset N".
[[noreturn]] void throw_invalid_utf8(std::uint64_t offset);

// One string per code point of a UTF-8 word, in order; invalid UTF-8 throws std::invalid_argument
// "invalid UTF-8 sequence at byte offset <n>".
std::vector<std::string> split_codepoints(std::string_view word);

// Decodes the code point that starts at byte p (p < bytes.size()) into
// `codepoint` and returns its length in bytes (1 to 4). Invalid UTF-8 throws as
// decode_utf8. Inline because text validation runs it once per code point.
inline std::size_t decode_utf8_at(std::string_view bytes, std::size_t p, std::uint32_t& codepoint) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char lead = data[p];
    if (lead < 0x80) {
        codepoint = lead;
        return 1;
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
    if (length > bytes.size() - p) throw_invalid_utf8(p);
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char byte = data[p + k];
        if ((byte & 0xC0) != 0x80) throw_invalid_utf8(p + k);
        value = (value << 6) | (byte & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) throw_invalid_utf8(p);
    codepoint = value;
    return length;
}

// Strict UTF-8 decoding: no overlong forms, no surrogates, nothing above
// U+10FFFF. A malformed continuation byte is reported at its own offset,
// every other error at the offset of the sequence's lead byte.
std::vector<std::uint32_t> decode_utf8(std::string_view bytes);

// Appends the UTF-8 encoding (1 to 4 bytes) of a code point. The value is not
// checked: pass only decoded code points or table values.
void append_utf8(std::uint32_t codepoint, std::string& out);

// True when the text has at least one cased code point and every cased code
// point is upper case (resp. lower case). Invalid UTF-8 throws as decode_utf8.
bool unicode_is_upper(std::string_view text);
bool unicode_is_lower(std::string_view text);

// Full case mappings without context (no final sigma, no language rules).
// Invalid UTF-8 throws as decode_utf8.
std::string unicode_upper(std::string_view text);
std::string unicode_lower(std::string_view text);

// NFKC, default full case folding, then NFC, through ICU. Ill-formed input is
// not an error (ICU substitutes U+FFFD); ICU failures throw std::runtime_error.
std::string unicode_nfkc_casefold_nfc(std::string_view text);

}  // namespace quorvel::detail
