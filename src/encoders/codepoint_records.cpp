/*
 * Splits UTF-8 text into one record per code point, with its byte range, and throws SubwordError
 * at the first malformed sequence; the returning form wraps the form that refills the caller's
 * vector.
 */
#include "encoders/codepoint_records.hpp"

#include "quorvel/encoders.hpp"

namespace quorvel::detail {

void decode_codepoints(std::string_view text, std::vector<CodepointRecord>& records) {
    records.clear();
    records.reserve(text.size());
    std::size_t p = 0;
    while (p < text.size()) {
        std::uint32_t codepoint = 0;
        const std::size_t length = decode_codepoint_at<SubwordError>(text, p, codepoint);
        records.push_back({codepoint, p, p + length});
        p += length;
    }
}

std::vector<CodepointRecord> decode_codepoints(std::string_view text) {
    std::vector<CodepointRecord> records;
    decode_codepoints(text, records);
    return records;
}

}  // namespace quorvel::detail
