#include "encoders/precompiled_charsmap.hpp"

#include <cstring>

#include "encoders/codepoint_records.hpp"
#include "quorvel/encoders.hpp"

namespace quorvel::detail {
namespace {

// The darts-clone unit layout.
std::uint32_t unit_offset(std::uint32_t u) { return (u >> 10) << ((u & (1u << 9)) >> 6); }
std::uint32_t unit_label(std::uint32_t u) { return u & 0x800000FFu; }
bool unit_has_leaf(std::uint32_t u) { return ((u >> 8) & 1u) != 0; }
std::uint32_t unit_value(std::uint32_t u) { return u & 0x7FFFFFFFu; }

std::uint32_t read_le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool is_valid_utf8(std::string_view text) {
    try {
        for (std::size_t p = 0; p < text.size();) {
            std::uint32_t c = 0;
            p += decode_codepoint_at<SubwordError>(text, p, c);
        }
    } catch (const SubwordError&) {
        return false;
    }
    return true;
}

}  // namespace

PrecompiledCharsmap::PrecompiledCharsmap(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 4) throw SubwordError("XLM-R precompiled charsmap is truncated");
    const std::uint32_t trie_size = read_le32(bytes.data());
    if (trie_size % 4 != 0 || trie_size > bytes.size() - 4)
        throw SubwordError("XLM-R precompiled charsmap has invalid trie");
    units_.resize(trie_size / 4);
    for (std::size_t i = 0; i < units_.size(); ++i) units_[i] = read_le32(bytes.data() + 4 + 4 * i);
    replacements_.assign(reinterpret_cast<const char*>(bytes.data()) + 4 + trie_size, bytes.size() - 4 - trie_size);
}

PrecompiledCharsmap::Match PrecompiledCharsmap::longest_match(std::string_view text) const {
    Match best;
    if (units_.empty()) return best;
    std::size_t node = unit_offset(units_[0]);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == 0) break;
        node ^= byte;
        if (node >= units_.size()) break;
        const std::uint32_t unit = units_[node];
        if (unit_label(unit) != byte) break;
        node ^= unit_offset(unit);
        if (!unit_has_leaf(unit) || node >= units_.size()) continue;
        const bool boundary = i + 1 == text.size() || (static_cast<unsigned char>(text[i + 1]) & 0xC0) != 0x80;
        const std::size_t value = unit_value(units_[node]);
        if (!boundary || value >= replacements_.size()) continue;
        const char* start = replacements_.data() + value;
        const void* nul = std::memchr(start, '\0', replacements_.size() - value);
        const std::size_t length = nul == nullptr ? replacements_.size() - value
                                                  : static_cast<std::size_t>(static_cast<const char*>(nul) - start);
        const std::string_view replacement(start, length);
        if (!is_valid_utf8(replacement)) continue;
        best.length = i + 1;
        best.replacement = replacement;
    }
    return best;
}

std::string PrecompiledCharsmap::normalize(std::string_view text) const {
    std::vector<CodepointRecord> records;
    decode_codepoints(text, records);  // validates: the walk below assumes valid UTF-8
    std::string out;
    out.reserve(text.size());
    std::size_t r = 0;
    while (r < records.size()) {
        const std::size_t p = records[r].start;
        const Match match = longest_match(text.substr(p));
        if (match.length == 0) {
            out.append(text, p, records[r].end - p);
            ++r;
            continue;
        }
        out.append(match.replacement);
        while (r < records.size() && records[r].start < p + match.length) ++r;
    }
    return out;
}

}  // namespace quorvel::detail
