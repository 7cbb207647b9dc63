#include "models/charlevel/morphseg_affix_nodes.hpp"

#include <algorithm>
#include <numeric>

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
        sorted.parent[at] = nodes.parent[n] < 0 ? -1 : renumbered[static_cast<std::size_t>(nodes.parent[n])];
        sorted.character[at] = nodes.character[n];
    }
    sorted.depth_end = std::move(nodes.depth_end);
    nodes = std::move(sorted);
    for (std::int32_t& node : of) node = renumbered[static_cast<std::size_t>(node)];
}

}  // namespace

ChunkAffixes chunk_affixes(const std::vector<std::vector<std::int64_t>>& words, const std::size_t* members,
                           std::size_t count) {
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
            std::size_t shared = 0;
            if (previous != nullptr) {
                const std::size_t limit = std::min(n, previous->size());
                if (forward) {
                    while (shared < limit && word[shared] == (*previous)[shared]) ++shared;
                } else {
                    while (shared < limit && word[n - 1 - shared] == (*previous)[previous->size() - 1 - shared]) {
                        ++shared;
                    }
                }
            }
            for (std::size_t k = 0; k < n; ++k) {
                // The k-th character of the affix, and where it sits in this word and the previous one.
                const std::size_t here = start[m] + (forward ? k : n - 1 - k);
                if (k < shared) {
                    of[here] = of[previous_start + (forward ? k : previous->size() - 1 - k)];
                    continue;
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
