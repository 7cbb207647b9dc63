#pragma once
// Pre-tokenization of the byte-level BPE tokenizer: runs of one character class (letters with marks,
// numbers, whitespace, other), a single space joined to the run after it, and the English contraction
// suffixes after a single quote.

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::detail {

// The pre-tokens of `text` as [start, end) byte ranges, in order; invalid UTF-8 throws SubwordError.
std::vector<std::pair<std::size_t, std::size_t>> byte_level_pretokens(std::string_view text);

}  // namespace quorvel::detail
