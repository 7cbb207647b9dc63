#pragma once
// Base64 text of a unigram tokenizer's precompiled character map, as transformer assets carry it.

#include <cstdint>
#include <string_view>
#include <vector>

namespace quorvel::detail {

// Standard alphabet with "=" padding, each group of four decoded on its own (so padded groups may stand
// anywhere). Throws TransformerError "invalid base64 tokenizer charsmap length" for a length that is not a
// multiple of 4, "invalid base64 tokenizer charsmap" for a character outside the alphabet or a non-"="
// after a "=".
std::vector<std::uint8_t> decode_charsmap_base64(std::string_view text);

}  // namespace quorvel::detail
