/*
 * Loads a serialized normalisation map, then uses it to rewrite text. The constructor only splits
 * the bytes into 32-bit trie units and a replacement area. first_match walks the trie one byte at
 * a time from the root and stops at the first key it reaches. normalize decodes the text into code
 * point records and groups them into chunks. It tries first_match on each short chunk, and falls
 * back to one lookup per code point.
 */
#include "encoders/precompiled_charsmap.hpp"

#include <cstring>

#include "encoders/codepoint_records.hpp"
#include "encoders/subword_classes.hpp"
#include "quorvel/encoders.hpp"

namespace quorvel::detail {
namespace {

// The darts-clone unit layout.
std::uint32_t unit_offset(std::uint32_t u) { return (u >> 10) << ((u & (1u << 9)) >> 6); }
// Keeps bit 31 along with the low byte, so a unit with bit 31 set never equals a byte label and
// ends the walk.
std::uint32_t unit_label(std::uint32_t u) { return u & 0x800000FFu; }
// When bit 8 is set, a key ends here and its value sits in the child reached by label 0.
bool unit_has_leaf(std::uint32_t u) { return ((u >> 8) & 1u) != 0; }
// Drops bit 31, leaving the offset into the replacement area.
std::uint32_t unit_value(std::uint32_t u) { return u & 0x7FFFFFFFu; }

// Assembles a little-endian value whatever the host byte order; the caller must have four readable
// bytes at p.
std::uint32_t read_le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// decode_codepoint_at throws SubwordError on malformed bytes, which becomes false here; an empty
// view is valid.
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

// Layout: a 4-byte trie size, that many bytes of units, then the replacement area filling the
// rest. For example, 12 bytes with size 4 give one unit and a 4-byte area.
PrecompiledCharsmap::PrecompiledCharsmap(const std::vector<std::uint8_t>& bytes) {
    // Checked first so that bytes.size() - 4 below cannot wrap.
    if (bytes.size() < 4) throw SubwordError("XLM-R precompiled charsmap is truncated");
    const std::uint32_t trie_size = read_le32(bytes.data());
    if (trie_size % 4 != 0 || trie_size > bytes.size() - 4)
        throw SubwordError("XLM-R precompiled charsmap has invalid trie");
    units_.resize(trie_size / 4);
    for (std::size_t i = 0; i < units_.size(); ++i) units_[i] = read_le32(bytes.data() + 4 + 4 * i);
    // The area is empty when the trie fills the bytes; every leaf value is then out of range and
    // first_match finds nothing.
    replacements_.assign(reinterpret_cast<const char*>(bytes.data()) + 4 + trie_size, bytes.size() - 4 - trie_size);
}

std::optional<std::string_view> PrecompiledCharsmap::first_match(std::string_view bytes) const {
    if (units_.empty()) return std::nullopt;
    // The root's offset gives the first base. Each step xors the byte in to reach the child, then
    // xors the child's offset to reach its own base.
    std::size_t node = unit_offset(units_[0]);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Zero is the leaf label, so it cannot be part of a key.
        if (byte == 0) return std::nullopt;
        node ^= byte;
        // A corrupt offset ends the walk here instead of reading past units_.
        if (node >= units_.size()) return std::nullopt;
        const std::uint32_t unit = units_[node];
        // The slot belongs to this byte only if its label matches; otherwise no key continues this
        // way.
        if (unit_label(unit) != byte) return std::nullopt;
        node ^= unit_offset(unit);
        if (!unit_has_leaf(unit)) continue;
        // The walk ends at the first key, even when its value turns out unusable.
        if (node >= units_.size()) return std::nullopt;
        // node is now the child base, and xor with leaf label 0 leaves it unchanged, so the leaf
        // unit is units_[node].
        const std::size_t value = unit_value(units_[node]);
        if (value >= replacements_.size()) return std::nullopt;
        const char* start = replacements_.data() + value;
        const void* nul = std::memchr(start, '\0', replacements_.size() - value);
        // With no NUL, the replacement runs to the end of the area.
        const std::size_t length = nul == nullptr ? replacements_.size() - value
                                                  : static_cast<std::size_t>(static_cast<const char*>(nul) - start);
        const std::string_view replacement(start, length);
        // A malformed replacement must not make the normalised text invalid.
        if (!is_valid_utf8(replacement)) return std::nullopt;
        return replacement;
    }
    return std::nullopt;
}

std::string PrecompiledCharsmap::normalize(std::string_view text) const {
    std::vector<CodepointRecord> records;
    decode_codepoints(text, records);  // validates: the walks below assume valid UTF-8
    std::string out;
    out.reserve(text.size());
    // Chunks longer than this are never looked up whole.
    constexpr std::size_t kMaxChunkBytes = 5;
    std::size_t r = 0;
    while (r < records.size()) {
        std::size_t end = r + 1;
        // CR LF forms one chunk, so a key for the pair can match it.
        if (records[r].codepoint == 0x0D && end < records.size() && records[end].codepoint == 0x0A) {
            ++end;
        } else {
            // Extends over following marks, over any code point after a zero-width joiner U+200D,
            // and over a variation selector U+FE0F. A base with its accents, or a joined emoji
            // sequence, is then looked up as one unit.
            while (end < records.size() &&
                   (is_subword_mark(records[end].codepoint) || records[end - 1].codepoint == 0x200D ||
                    records[end].codepoint == 0xFE0F)) {
                ++end;
            }
        }
        // For example, "e" followed by U+0301 spans 1 + 2 = 3 bytes, which is short enough for a
        // whole-chunk lookup.
        const std::string_view chunk = text.substr(records[r].start, records[end - 1].end - records[r].start);
        if (chunk.size() <= kMaxChunkBytes) {
            // A key that covers only the chunk's start still replaces the whole chunk.
            if (const auto replacement = first_match(chunk)) {
                out.append(*replacement);
                r = end;
                continue;
            }
        }
        // Each code point is looked up alone, and one without a key is copied unchanged.
        for (; r < end; ++r) {
            const std::string_view codepoint = text.substr(records[r].start, records[r].end - records[r].start);
            const auto replacement = first_match(codepoint);
            out.append(replacement ? *replacement : codepoint);
        }
    }
    return out;
}

}  // namespace quorvel::detail
