#pragma once
// The inputs language identification and segmentation share: character vocabularies looked up by code
// point, and texts grouped by exact length for the network passes.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvel::detail {

// A vocabulary of single characters: an entry that is the UTF-8 text of one code point is found by that
// code point, so looking up a character builds no string; an entry of any other form (a special entry such
// as "<UNK>", several characters, invalid UTF-8) is kept out and so can never match a character.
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

// Input positions by length, shortest length first and input order within a length; length 0 is left out.
// Inputs of one length make a full rectangle, so a network pass needs no padding, packing or masking.
inline std::map<std::size_t, std::vector<std::size_t>> group_by_length(const std::vector<std::size_t>& lengths) {
    std::map<std::size_t, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        if (lengths[i] != 0) groups[lengths[i]].push_back(i);
    }
    return groups;
}

}  // namespace quorvel::detail
