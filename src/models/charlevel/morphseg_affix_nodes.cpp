#include "models/charlevel/morphseg_affix_nodes.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <unordered_map>

namespace quorvel::detail {
namespace {

// Renumbers nodes made in any order so that shorter affixes come first (stable within a depth), and the
// characters' nodes with them.
void number_by_depth(AffixNodes& nodes, const std::vector<std::size_t>& depth, std::vector<std::int32_t>& of) {
    const std::size_t count = nodes.size();
    const std::size_t depths = count == 0 ? 0 : *std::max_element(depth.begin(), depth.end()) + 1;
    nodes.depth_end.assign(depths, 0);
    for (const std::size_t d : depth) ++nodes.depth_end[d];
    std::partial_sum(nodes.depth_end.begin(), nodes.depth_end.end(), nodes.depth_end.begin());
    std::vector<std::size_t> next(depths, 0);
    for (std::size_t d = 1; d < depths; ++d) next[d] = nodes.depth_end[d - 1];
    std::vector<std::int32_t> renumbered(count);
    for (std::size_t n = 0; n < count; ++n) renumbered[n] = static_cast<std::int32_t>(next[depth[n]]++);
    AffixNodes sorted;
    sorted.parent.resize(count);
    sorted.character.resize(count);
    for (std::size_t n = 0; n < count; ++n) {
        const auto at = static_cast<std::size_t>(renumbered[n]);
        // No parent and shared parents keep their values.
        const std::int32_t parent = nodes.parent[n];
        sorted.parent[at] = parent < 0 ? parent : renumbered[static_cast<std::size_t>(parent)];
        sorted.character[at] = nodes.character[n];
    }
    sorted.depth_end = std::move(nodes.depth_end);
    nodes = std::move(sorted);
    for (std::int32_t& node : of) {
        if (node >= 0) node = renumbered[static_cast<std::size_t>(node)];
    }
}

// The suffixes many chunks share are word endings; longer ones rarely recur across chunks, and leaving them
// out keeps the trie of one call to a few entries per word.
constexpr std::size_t kLongestSharedSuffix = 8;

// An edge of the suffix trie: the suffix one character shorter and the character put before it.
struct TrieKey {
    std::int32_t parent;
    std::int64_t character;
    bool operator==(const TrieKey& other) const { return parent == other.parent && character == other.character; }
};

struct TrieKeyHash {
    std::size_t operator()(const TrieKey& key) const noexcept {
        const auto mixed = static_cast<std::uint64_t>(key.character) * 0x9E3779B97F4A7C15ULL ^
                           static_cast<std::uint32_t>(key.parent);
        return std::hash<std::uint64_t>{}(mixed);
    }
};

}  // namespace

SharedSuffixes shared_suffixes(const std::vector<std::vector<std::int64_t>>& words,
                               const std::vector<std::size_t>& order, const std::vector<std::size_t>& bounds,
                               std::size_t limit) {
    SharedSuffixes out;
    out.start.assign(words.size() + 1, 0);
    for (std::size_t w = 0; w < words.size(); ++w) out.start[w + 1] = out.start[w] + words[w].size();
    out.of.assign(out.start.back(), -1);
    if (bounds.size() < 3 || limit == 0) return out;  // one chunk shares with nobody

    // Every word's suffixes of up to kLongestSharedSuffix characters as nodes of one trie, and the chunks
    // each is in.
    std::vector<std::int32_t> parent;
    std::vector<std::int64_t> character;
    std::vector<std::size_t> depth;
    std::vector<std::int32_t> node_of(out.start.back(), -1);
    std::unordered_map<TrieKey, std::int32_t, TrieKeyHash> child;
    for (std::size_t w = 0; w < words.size(); ++w) {
        std::int32_t node = -1;
        const std::size_t n = words[w].size();
        for (std::size_t i = n; i-- > n - std::min(n, kLongestSharedSuffix);) {
            const auto [found, added] = child.try_emplace({node, words[w][i]}, static_cast<std::int32_t>(parent.size()));
            if (added) {
                parent.push_back(node);
                character.push_back(words[w][i]);
                depth.push_back(n - 1 - i);
            }
            node = found->second;
            node_of[out.start[w] + i] = node;
        }
    }
    std::vector<std::uint32_t> chunks(parent.size(), 0);
    std::vector<std::size_t> last(parent.size(), std::numeric_limits<std::size_t>::max());
    for (std::size_t c = 0; c + 1 < bounds.size(); ++c) {
        for (std::size_t m = bounds[c]; m < bounds[c + 1]; ++m) {
            const std::size_t w = order[m];
            for (std::size_t at = out.start[w]; at < out.start[w + 1]; ++at) {
                if (node_of[at] < 0) continue;
                const auto node = static_cast<std::size_t>(node_of[at]);
                if (last[node] != c) {
                    last[node] = c;
                    ++chunks[node];
                }
            }
        }
    }

    // A suffix is in every chunk its longer suffixes are in, and is shorter: ranked before them.
    std::vector<std::int32_t> ranked;
    for (std::size_t node = 0; node < parent.size(); ++node) {
        if (chunks[node] >= 2) ranked.push_back(static_cast<std::int32_t>(node));
    }
    const auto before = [&](std::int32_t a, std::int32_t b) {
        const auto x = static_cast<std::size_t>(a);
        const auto y = static_cast<std::size_t>(b);
        if (chunks[x] != chunks[y]) return chunks[x] > chunks[y];
        if (depth[x] != depth[y]) return depth[x] < depth[y];
        return a < b;
    };
    if (ranked.size() > limit) {
        std::nth_element(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(limit), ranked.end(), before);
        ranked.resize(limit);
    }
    std::sort(ranked.begin(), ranked.end());  // trie order, so that the numbering does not hang on the ranking

    std::vector<std::int32_t> local(parent.size(), -1);
    std::vector<std::size_t> local_depth;
    for (const std::int32_t node : ranked) {
        const auto n = static_cast<std::size_t>(node);
        local[n] = static_cast<std::int32_t>(out.nodes.size());
        out.nodes.parent.push_back(parent[n] < 0 ? -1 : local[static_cast<std::size_t>(parent[n])]);
        out.nodes.character.push_back(character[n]);
        local_depth.push_back(depth[n]);
    }
    for (std::size_t at = 0; at < out.of.size(); ++at) {
        if (node_of[at] >= 0) out.of[at] = local[static_cast<std::size_t>(node_of[at])];
    }
    number_by_depth(out.nodes, local_depth, out.of);
    return out;
}

ChunkAffixes chunk_affixes(const std::vector<std::vector<std::int64_t>>& words, const std::size_t* members,
                           std::size_t count, const SharedSuffixes* shared) {
    ChunkAffixes out;
    std::vector<std::size_t> start(count + 1, 0);  // of each member's characters in the chunk
    for (std::size_t m = 0; m < count; ++m) start[m + 1] = start[m] + words[members[m]].size();
    out.prefix_of.resize(start[count]);
    out.suffix_of.resize(start[count]);

    // In lexicographic order every word sharing a prefix with an earlier one shares it with the one just
    // before; the same holds for suffixes in the order of the reversed words.
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    std::vector<std::size_t> depth;
    for (const bool forward : {true, false}) {
        const auto ids = [&](std::size_t m) -> const std::vector<std::int64_t>& { return words[members[m]]; };
        if (forward) {
            std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                return std::lexicographical_compare(ids(a).begin(), ids(a).end(), ids(b).begin(), ids(b).end());
            });
        } else {
            std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                return std::lexicographical_compare(ids(a).rbegin(), ids(a).rend(), ids(b).rbegin(), ids(b).rend());
            });
        }
        AffixNodes& nodes = forward ? out.prefixes : out.suffixes;
        std::vector<std::int32_t>& of = forward ? out.prefix_of : out.suffix_of;
        depth.clear();
        const std::vector<std::int64_t>* previous = nullptr;
        std::size_t previous_start = 0;
        for (const std::size_t m : order) {
            const std::vector<std::int64_t>& word = ids(m);
            const std::size_t n = word.size();
            // Characters of the affix shared with the previous word, counted from the affix's start.
            std::size_t common = 0;
            if (previous != nullptr) {
                const std::size_t limit = std::min(n, previous->size());
                if (forward) {
                    while (common < limit && word[common] == (*previous)[common]) ++common;
                } else {
                    while (common < limit && word[n - 1 - common] == (*previous)[previous->size() - 1 - common]) {
                        ++common;
                    }
                }
            }
            for (std::size_t k = 0; k < n; ++k) {
                // The k-th character of the affix, and where it sits in this word and the previous one.
                const std::size_t here = start[m] + (forward ? k : n - 1 - k);
                if (k < common) {
                    of[here] = of[previous_start + (forward ? k : previous->size() - 1 - k)];
                    continue;
                }
                if (!forward && shared != nullptr) {
                    const std::int32_t s = shared->of[shared->start[members[m]] + n - 1 - k];
                    if (s >= 0) {
                        of[here] = shared_node(s);
                        continue;
                    }
                }
                of[here] = static_cast<std::int32_t>(nodes.size());
                nodes.parent.push_back(k == 0 ? -1 : of[forward ? here - 1 : here + 1]);
                nodes.character.push_back(word[forward ? k : n - 1 - k]);
                depth.push_back(k);
            }
            previous = &word;
            previous_start = start[m];
        }
        number_by_depth(nodes, depth, of);
    }
    return out;
}

}  // namespace quorvel::detail
