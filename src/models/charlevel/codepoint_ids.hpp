#pragma once
// Vocabularies of single characters for the character-level models: an entry that is the UTF-8 text of one
// code point is found by that code point, so looking up a character builds no string; an entry of any
// other form (a special entry such as "<UNK>", several characters, invalid UTF-8) is kept out and so can
// never match a character.

#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace quorvel::detail {

class CodepointIds {
public:
    // Entries that are not one code point are ignored; a repeated entry keeps its first id.
    void add(std::string_view entry, std::int64_t id);
    std::int64_t find(std::uint32_t codepoint, std::int64_t fallback) const {
        const auto found = ids_.find(codepoint);
        return found == ids_.end() ? fallback : found->second;
    }

private:
    std::unordered_map<std::uint32_t, std::int64_t> ids_;
};

}  // namespace quorvel::detail
