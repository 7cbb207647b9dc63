#pragma once
// The normalisation map of unigram tokenizers: a double-array trie over UTF-8 bytes whose keys map to
// NUL-terminated replacement strings. Text is normalised by taking, at each position, the longest key
// that starts there and going on after it; where no key starts, the code point is kept.

#include <cstddef>
#include <cstdint>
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

    struct Match {
        std::size_t length = 0;  // bytes of the key; 0 when none matched
        std::string_view replacement;
    };

    // The longest key that prefixes `text` and ends at a code point boundary (text is valid UTF-8), with a
    // replacement inside the area that is valid UTF-8.
    Match longest_match(std::string_view text) const;

    // The normalised form of `text`; invalid UTF-8 throws SubwordError with its offset in `text`.
    std::string normalize(std::string_view text) const;

    bool empty() const noexcept { return units_.empty(); }

private:
    std::vector<std::uint32_t> units_;
    std::string replacements_;
};

}  // namespace quorvel::detail
