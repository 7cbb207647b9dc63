// The prefixes and suffixes a chunk of segmenter words shares: one node per distinct affix, each after the
// affix one character shorter, and every character pointing at the affixes that end and start at it.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "models/charlevel/morphseg_affix_nodes.hpp"

namespace {

using quorvel::detail::AffixNodes;
using quorvel::detail::chunk_affixes;
using Ids = std::vector<std::int64_t>;

Ids ids_of(const std::string& word) { return Ids(word.begin(), word.end()); }

// The affix a node stands for, its first character added last for a prefix (read from the node back).
std::string spelled(const AffixNodes& nodes, std::int32_t node, bool prefix) {
    std::string text;
    for (; node >= 0; node = nodes.parent[static_cast<std::size_t>(node)]) {
        const char c = static_cast<char>(nodes.character[static_cast<std::size_t>(node)]);
        text = prefix ? std::string(1, c) + text : text + c;
    }
    return text;
}

TEST(MorphSegAffixNodes, OneNodePerDistinctAffixAndEveryCharacterAtItsOwn) {
    const std::vector<std::vector<std::string>> cases = {
        {"a"},
        {"abc", "abd", "ab", "xbc", "c"},
        {"unboxing", "boxing", "box", "unbox", "boxes", "x", "ing", "g"},
        {"zz", "z", "zzz", "zz"},  // a repeated word shares everything
        {"ba", "ab", "aba", "bab", "a", "b"},
    };
    for (const auto& words : cases) {
        std::vector<Ids> ids;
        for (const std::string& word : words) ids.push_back(ids_of(word));
        // Every word but one given as members, out of lexicographic order, after a word left out.
        ids.push_back(ids_of("qq"));
        std::vector<std::size_t> members;
        for (std::size_t m = words.size(); m-- > 0;) members.push_back(m);
        const auto affixes = chunk_affixes(ids, members.data(), members.size());

        std::set<std::string> prefixes;
        std::set<std::string> suffixes;
        std::size_t at = 0;
        for (const std::size_t m : members) {
            const std::string& word = words[m];
            for (std::size_t t = 0; t < word.size(); ++t, ++at) {
                prefixes.insert(word.substr(0, t + 1));
                suffixes.insert(word.substr(t));
                EXPECT_EQ(spelled(affixes.prefixes, affixes.prefix_of[at], true), word.substr(0, t + 1)) << word;
                EXPECT_EQ(spelled(affixes.suffixes, affixes.suffix_of[at], false), word.substr(t)) << word;
            }
        }
        EXPECT_EQ(at, affixes.prefix_of.size());
        EXPECT_EQ(affixes.prefixes.size(), prefixes.size()) << words.front();
        EXPECT_EQ(affixes.suffixes.size(), suffixes.size()) << words.front();

        // Shortest first: a depth's nodes follow the depth before, and a parent is one depth up.
        for (const AffixNodes* nodes : {&affixes.prefixes, &affixes.suffixes}) {
            ASSERT_FALSE(nodes->depth_end.empty());
            EXPECT_EQ(nodes->depth_end.back(), nodes->size());
            std::size_t begin = 0;
            for (std::size_t depth = 0; depth < nodes->depth_end.size(); ++depth) {
                const std::size_t end = nodes->depth_end[depth];
                EXPECT_LT(begin, end);
                for (std::size_t node = begin; node < end; ++node) {
                    const std::int32_t parent = nodes->parent[node];
                    if (depth == 0) {
                        EXPECT_EQ(parent, -1);
                    } else {
                        const std::size_t above = depth == 1 ? 0 : nodes->depth_end[depth - 2];
                        EXPECT_GE(parent, static_cast<std::int32_t>(above));
                        EXPECT_LT(parent, static_cast<std::int32_t>(begin));
                    }
                }
                begin = end;
            }
        }
    }
}

}  // namespace
