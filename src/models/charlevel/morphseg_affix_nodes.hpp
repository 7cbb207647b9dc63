#pragma once
// The first-layer states the segmenter's words share. A forward state of the first layer depends only on
// the characters up to it and a backward one only on the characters from it, so every distinct prefix and
// every distinct suffix of a chunk of words is run once, as one node after the node one character shorter.
// No tensors here.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel::detail {

// The distinct prefixes (or suffixes) of some words, numbered shortest first.
struct AffixNodes {
    std::vector<std::int32_t> parent;     // the node one character shorter; -1 for a single character
    std::vector<std::int64_t> character;  // source id of the character the node adds
    std::vector<std::size_t> depth_end;   // nodes of [depth_end[d - 1], depth_end[d]) hold d + 1 characters
    std::size_t size() const noexcept { return parent.size(); }
};

struct ChunkAffixes {
    AffixNodes prefixes;
    AffixNodes suffixes;
    // Per character of the chunk (its words in the order given, their characters in order): the node of
    // the prefix that ends at the character and of the suffix that starts at it.
    std::vector<std::int32_t> prefix_of;
    std::vector<std::int32_t> suffix_of;
};

// The affixes of words[members[0 .. count)], each word its source ids (at least one). Members in the
// lexicographic order of their ids share the most prefixes.
ChunkAffixes chunk_affixes(const std::vector<std::vector<std::int64_t>>& words, const std::size_t* members,
                           std::size_t count);

}  // namespace quorvel::detail
