#pragma once
// The normalisation map of unigram tokenizers: a double-array trie over UTF-8 bytes whose keys map to
// NUL-terminated replacement strings. Text is cut into chunks (a character with the marks and joined
// characters that follow it); a short chunk is replaced as a whole by the replacement of the first key
// that prefixes it, and a long or unmatched chunk is mapped code point by code point.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::detail {

class PrecompiledCharsmap {
public:
    // Splits the map's bytes into trie units and replacement area; throws SubwordError when the trie size
    // is missing, not a multiple of 4 or beyond the bytes. The contents are not checked: a walk that
    // leaves the trie or points outside the replacements simply finds nothing.
    explicit PrecompiledCharsmap(const std::vector<std::uint8_t>& bytes);

    // The replacement of the first (shortest) key that prefixes `bytes`; nothing when the walk ends
    // without a key, when that key's replacement lies outside the area, or when it is not valid UTF-8.
    std::optional<std::string_view> first_match(std::string_view bytes) const;

    // The normalised form of `text`; invalid UTF-8 throws SubwordError with its offset in `text`.
    std::string normalize(std::string_view text) const;

    bool empty() const noexcept { return units_.empty(); }

private:
    std::vector<std::uint32_t> units_;
    std::string replacements_;
};

}  // namespace quorvel::detail
