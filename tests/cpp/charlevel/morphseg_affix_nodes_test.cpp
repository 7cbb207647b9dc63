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
using quorvel::detail::is_shared;
using quorvel::detail::shared_index;
using quorvel::detail::shared_suffixes;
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

// A chunk's suffix, read through its own nodes and then the shared ones.
std::string spelled_suffix(const AffixNodes& own, const AffixNodes& shared, std::int32_t node) {
    std::string text;
    while (node >= 0) {
        text += static_cast<char>(own.character[static_cast<std::size_t>(node)]);
        node = own.parent[static_cast<std::size_t>(node)];
    }
    if (is_shared(node)) text += spelled(shared, static_cast<std::int32_t>(shared_index(node)), false);
    return text;
}

// Suffixes in several chunks are run once: each shared suffix is in at least two chunks, the limit keeps
// those in the most, a shared suffix's shorter suffixes are shared too, and every chunk still reaches
// each of its characters' suffixes, through its own nodes for the suffixes nobody shares with it.
TEST(MorphSegAffixNodes, SuffixesOfSeveralChunksAreShared) {
    struct Case {
        std::vector<std::vector<std::string>> chunks;
        std::size_t limit;
        std::set<std::string> shared;
    };
    const std::vector<Case> cases = {
        {{{"boxing", "boxes"}, {"running", "runs"}, {"sing"}}, 100, {"g", "ng", "ing", "s"}},
        {{{"boxing", "boxes"}, {"running", "runs"}, {"sing"}}, 3, {"g", "ng", "ing"}},  // in three chunks
        {{{"ab", "b"}, {"cab"}}, 100, {"b", "ab"}},
        {{{"abc", "xbc"}}, 100, {}},               // one chunk shares with nobody
        {{{"abc"}, {"xyz"}}, 100, {}},             // nothing in common
        {{{"ing"}, {"ring"}, {"bring"}}, 0, {}},  // nothing allowed
        // Endings of up to eight characters only.
        {{{"xabcdefghi"}, {"yabcdefghi"}}, 100, {"i", "hi", "ghi", "fghi", "efghi", "defghi", "cdefghi", "bcdefghi"}},
    };
    for (const Case& c : cases) {
        std::vector<Ids> ids;
        std::vector<std::size_t> order;
        std::vector<std::size_t> bounds{0};
        std::vector<std::string> texts;
        for (const auto& chunk : c.chunks) {
            for (const std::string& word : chunk) {
                order.push_back(ids.size());
                ids.push_back(ids_of(word));
                texts.push_back(word);
            }
            bounds.push_back(order.size());
        }
        const auto shared = shared_suffixes(ids, order, bounds, c.limit);
        std::set<std::string> spelled_shared;
        for (std::size_t node = 0; node < shared.nodes.size(); ++node) {
            spelled_shared.insert(spelled(shared.nodes, static_cast<std::int32_t>(node), false));
            const std::int32_t parent = shared.nodes.parent[node];
            EXPECT_LT(parent, static_cast<std::int32_t>(node));
        }
        EXPECT_EQ(spelled_shared, c.shared) << texts.front();
        EXPECT_EQ(spelled_shared.size(), shared.nodes.size());
        for (std::size_t w = 0; w < texts.size(); ++w) {
            for (std::size_t t = 0; t < texts[w].size(); ++t) {
                const std::int32_t s = shared.of[shared.start[w] + t];
                const std::string suffix = texts[w].substr(t);
                EXPECT_EQ(s >= 0, c.shared.count(suffix) == 1) << suffix;
                if (s >= 0) EXPECT_EQ(spelled(shared.nodes, s, false), suffix);
            }
        }

        for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
            const std::size_t count = bounds[k + 1] - bounds[k];
            const auto affixes = chunk_affixes(ids, order.data() + bounds[k], count, &shared);
            std::set<std::string> own;
            std::size_t at = 0;
            for (std::size_t m = bounds[k]; m < bounds[k + 1]; ++m) {
                const std::string& word = texts[order[m]];
                for (std::size_t t = 0; t < word.size(); ++t, ++at) {
                    const std::string suffix = word.substr(t);
                    const std::int32_t node = affixes.suffix_of[at];
                    EXPECT_EQ(is_shared(node), c.shared.count(suffix) == 1) << suffix;
                    EXPECT_EQ(spelled_suffix(affixes.suffixes, shared.nodes, node), suffix);
                    if (!is_shared(node)) own.insert(suffix);
                }
            }
            EXPECT_EQ(affixes.suffixes.size(), own.size()) << texts[order[bounds[k]]];
            const auto& ends = affixes.suffixes.depth_end;
            EXPECT_EQ(ends.empty() ? 0 : ends.back(), affixes.suffixes.size());
        }
    }
}

}  // namespace
