#pragma once
// UTF-8 decoding for the subword tokenizers, with each tokenizer's own error type: the same strict rules
// and offsets as every UTF-8 check of the engine (a malformed following byte is reported at its own
// offset, anything else at the lead byte), and an all-ASCII fast path.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "document/unicode.hpp"

namespace quorvel::detail {

// Decodes the code point at byte p (p < text.size()) and returns its length in bytes; invalid UTF-8
// throws Error "invalid UTF-8 sequence at byte offset N".
template <class Error>
std::size_t decode_codepoint_at(std::string_view text, std::size_t p, std::uint32_t& codepoint) {
    const auto lead = static_cast<unsigned char>(text[p]);
    if (lead < 0x80) {
        codepoint = lead;
        return 1;
    }
    try {
        return decode_utf8_at(text, p, codepoint);
    } catch (const std::invalid_argument& error) {
        throw Error(error.what());
    }
}

// One decoded code point with its byte range [start, end) in the text.
struct CodepointRecord {
    std::uint32_t codepoint;
    std::size_t start;
    std::size_t end;
};

// Replaces `records` with one record per code point of `text`; invalid UTF-8 throws SubwordError.
void decode_codepoints(std::string_view text, std::vector<CodepointRecord>& records);
std::vector<CodepointRecord> decode_codepoints(std::string_view text);

}  // namespace quorvel::detail
