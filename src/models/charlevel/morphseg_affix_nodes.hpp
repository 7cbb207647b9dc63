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

// Suffixes that many chunks of one call share (short ones mostly: "s", "ing"), run once before the chunks
// instead of once in each.
struct SharedSuffixes {
    AffixNodes nodes;                // parents among the shared nodes
    std::vector<std::size_t> start;  // of each word's characters in `of`
    std::vector<std::int32_t> of;    // per character of every word: the shared suffix starting at it, or -1
};

// A chunk's suffix node (in ChunkAffixes::suffix_of or a parent of ChunkAffixes::suffixes) may be shared
// node s instead of one of the chunk's own: it is written -2 - s, below the -1 of no parent.
constexpr std::int32_t shared_node(std::int32_t s) noexcept { return -2 - s; }
constexpr bool is_shared(std::int32_t node) noexcept { return node <= -2; }
constexpr std::size_t shared_index(std::int32_t node) noexcept { return static_cast<std::size_t>(-2 - node); }

struct ChunkAffixes {
    AffixNodes prefixes;
    AffixNodes suffixes;
    // Per character of the chunk (its words in the order given, their characters in order): the node of
    // the prefix that ends at the character and of the suffix that starts at it.
    std::vector<std::int32_t> prefix_of;
    std::vector<std::int32_t> suffix_of;
};

// At most `limit` suffixes of `words` that are in at least two of the chunks (chunk c holds words
// order[bounds[c] .. bounds[c + 1])), those in the most chunks first. A shared suffix's shorter suffixes
// are shared too, so a shared node's parent is always shared.
SharedSuffixes shared_suffixes(const std::vector<std::vector<std::int64_t>>& words,
                               const std::vector<std::size_t>& order, const std::vector<std::size_t>& bounds,
                               std::size_t limit);

// The affixes of words[members[0 .. count)], each word its source ids (at least one). Members in the
// lexicographic order of their ids share the most prefixes. Suffixes in `shared` (when given) are left to
// its nodes; a depth whose suffixes are all shared then has no nodes of the chunk's own.
ChunkAffixes chunk_affixes(const std::vector<std::vector<std::int64_t>>& words, const std::size_t* members,
                           std::size_t count, const SharedSuffixes* shared = nullptr);

}  // namespace quorvel::detail
