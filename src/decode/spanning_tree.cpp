/*
 * Finds the highest-scoring dependency tree with the Chu-Liu/Edmonds scheme. Each word first takes
 * its best head, and an iterative Tarjan search finds the cycles in that greedy graph. The last
 * cycle found is contracted into one node of a smaller matrix, which is decoded recursively and
 * then expanded back. Each level removes at least one position, so the recursion ends once the
 * greedy choice has no cycle. The single-root form shifts every root-arc score by a penalty before
 * decoding and rejects any tree that does not have exactly one root dependent.
 */
#include "decode/spanning_tree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quorvel/models.hpp"

namespace quorvel::detail {
namespace {

constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

// Strongly connected components of the greedy head graph (edges from a head to its dependents), found
// with Tarjan's search on an explicit frame stack; each component of two or more nodes is one cycle.
// Cycles come out in the order they complete, which is ascending order of their lowest position.
std::vector<std::vector<std::int64_t>> greedy_cycles(const std::vector<std::int64_t>& head) {
    const std::size_t n = head.size();
    // Counting sort of dependents by head into a compressed layout: children[child_start[h]] up to
    // children[child_start[h + 1]] lists the dependents of h, ascending by position. Every head
    // must lie in [0, n). Position 0 is its own head, so it is its own child and forms a one-node
    // component that is never reported.
    std::vector<std::size_t> child_start(n + 1, 0);
    for (std::size_t c = 0; c < n; ++c) ++child_start[static_cast<std::size_t>(head[c]) + 1];
    for (std::size_t v = 0; v < n; ++v) child_start[v + 1] += child_start[v];
    std::vector<std::int64_t> children(n);
    {
        std::vector<std::size_t> fill(child_start.begin(), child_start.end() - 1);
        for (std::size_t c = 0; c < n; ++c) children[fill[static_cast<std::size_t>(head[c])]++] = static_cast<std::int64_t>(c);
    }

    // Each frame stands for one pending recursive call: `next` resumes the scan of the node's
    // dependents after a descent returns, and `started` limits index assignment to the first
    // visit.
    struct Frame {
        std::size_t node;
        std::size_t next;  // position in the node's dependents
        bool started;
    };
    std::vector<std::int64_t> index(n, -1);
    std::vector<std::int64_t> lowlink(n, -1);
    std::vector<bool> on_stack(n, false);
    std::vector<std::size_t> stack;
    std::vector<Frame> frames;
    std::vector<std::vector<std::int64_t>> cycles;
    std::int64_t counter = 0;

    for (std::size_t s = 0; s < n; ++s) {
        if (index[s] != -1) continue;
        frames.push_back({s, child_start[s], false});
        while (!frames.empty()) {
            Frame& frame = frames.back();
            const std::size_t v = frame.node;
            if (!frame.started) {
                frame.started = true;
                index[v] = lowlink[v] = counter++;
                stack.push_back(v);
                on_stack[v] = true;
            }
            bool descended = false;
            while (frame.next < child_start[v + 1]) {
                const auto c = static_cast<std::size_t>(children[frame.next++]);
                if (index[c] == -1) {
                    frames.push_back({c, child_start[c], false});
                    descended = true;
                    break;
                }
                // A visited dependent still on the stack lies in the current component, so it can
                // lower v's lowlink; dependents in finished components are ignored.
                if (on_stack[c]) lowlink[v] = std::min(lowlink[v], index[c]);
            }
            if (descended) continue;
            // v is the root of a component: everything above it on the stack, and v itself,
            // belongs to it.
            if (lowlink[v] == index[v]) {
                std::vector<std::int64_t> component;
                std::size_t w = 0;
                do {
                    w = stack.back();
                    stack.pop_back();
                    on_stack[w] = false;
                    component.push_back(static_cast<std::int64_t>(w));
                } while (w != v);
                if (component.size() >= 2) {
                    std::sort(component.begin(), component.end());
                    cycles.push_back(std::move(component));
                }
            }
            frames.pop_back();
            if (!frames.empty()) {
                const std::size_t parent = frames.back().node;
                // Propagates the finished node's lowlink to its parent, which the recursive form
                // does after the call returns.
                lowlink[parent] = std::min(lowlink[parent], lowlink[v]);
            }
        }
    }
    return cycles;
}

}  // namespace

std::vector<std::int64_t> decode_tree(ScoreMatrix scores) {
    const std::size_t n = scores.size;
    if (n == 0) throw DepparseModelError("cannot decode an empty score row");
    ScoreMatrix& s = scores;
    // Self-arcs and every arc that would make the root a dependent are forbidden; the root keeps
    // head 0 in the result whatever its row holds.
    for (std::size_t i = 0; i < n; ++i) s.at(i, i) = kMinusInfinity;
    for (std::size_t j = 0; j < n; ++j) s.at(0, j) = kMinusInfinity;
    s.at(0, 0) = 0.0;

    std::vector<std::int64_t> head(n, 0);
    for (std::size_t i = 1; i < n; ++i) {
        // Starting from column 0 and replacing only on a strictly greater score keeps ties on the
        // lowest head. With n = 1 the loop is empty and the result is just {0}.
        std::size_t best = 0;
        for (std::size_t j = 1; j < n; ++j) {
            if (s.at(i, j) > s.at(i, best)) best = j;
        }
        head[i] = static_cast<std::int64_t>(best);
    }

    const auto cycles = greedy_cycles(head);
    if (cycles.empty()) return head;

    // Contract the cycle with the highest lowest position; deeper levels resolve the others.
    const std::vector<std::int64_t>& cycle = cycles.back();
    std::vector<bool> in_cycle(n, false);
    for (std::int64_t member : cycle) in_cycle[static_cast<std::size_t>(member)] = true;
    // Position 0 is never in a cycle because its head is itself, so rest starts with 0 and the
    // root stays at index 0 of the contracted matrix.
    std::vector<std::size_t> rest;
    rest.reserve(n - cycle.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!in_cycle[i]) rest.push_back(i);
    }
    const std::size_t c = cycle.size();
    const std::size_t m = rest.size();

    // w[k] is the score of member k's arc to its cycle head and total is the whole cycle's score;
    // e.g. a cycle with head[2] = 3 and head[3] = 2, s(2,3) = 5 and s(3,2) = 4, gives total 9.
    std::vector<double> w(c);
    double total = 0.0;
    for (std::size_t k = 0; k < c; ++k) {
        const auto member = static_cast<std::size_t>(cycle[k]);
        w[k] = s.at(member, static_cast<std::size_t>(head[member]));
        total += w[k];
    }

    // Entering the cycle: member k takes an outside head instead of its cycle head (best member per head);
    // leaving it: an outside dependent takes the best cycle member as head.
    std::vector<std::size_t> enter(m, 0);
    std::vector<std::size_t> leave(m, 0);
    // The contracted matrix keeps the rest positions in order as indices 0 .. m - 1 and puts the
    // cycle at index m; its diagonal entry stays 0 here and is overwritten by the recursive call.
    ScoreMatrix sub(m + 1, 0.0);
    for (std::size_t r = 0; r < m; ++r) {
        double best_enter = 0.0;
        double best_leave = 0.0;
        for (std::size_t k = 0; k < c; ++k) {
            const auto member = static_cast<std::size_t>(cycle[k]);
            // Entering at member k breaks only k's cycle arc, so the score is the cycle minus w[k]
            // plus the new arc: in the example, head 1 entering member 2 with s(2,1) = 3 scores 3
            // - 5 + 9 = 7.
            const double entering = s.at(member, rest[r]) - w[k] + total;
            const double leaving = s.at(rest[r], member);
            // k == 0 seeds both maxima; the strict comparison keeps the lowest member on ties.
            if (k == 0 || entering > best_enter) {
                best_enter = entering;
                enter[r] = k;
            }
            if (k == 0 || leaving > best_leave) {
                best_leave = leaving;
                leave[r] = k;
            }
        }
        for (std::size_t q = 0; q < m; ++q) sub.at(r, q) = s.at(rest[r], rest[q]);
        sub.at(r, m) = best_leave;
        sub.at(m, r) = best_enter;
    }

    // The contracted matrix has m + 1 = n - c + 1 positions, fewer than n since a cycle has at
    // least two members.
    const std::vector<std::int64_t> contracted = decode_tree(std::move(sub));

    std::vector<std::int64_t> expanded(n, -1);
    for (std::size_t r = 0; r < m; ++r) {
        const auto t = static_cast<std::size_t>(contracted[r]);
        // A contracted head at index m means the cycle, which maps back to the member that scored
        // best as head for this dependent.
        expanded[rest[r]] = t < m ? static_cast<std::int64_t>(rest[t]) : cycle[leave[r]];
    }
    // Members keep their cycle arcs except the one that the chosen outside head enters, which the
    // next step replaces, breaking the cycle at exactly one point.
    for (std::int64_t member : cycle) expanded[static_cast<std::size_t>(member)] = head[static_cast<std::size_t>(member)];
    const auto t = static_cast<std::size_t>(contracted[m]);
    expanded[static_cast<std::size_t>(cycle[enter[t]])] = static_cast<std::int64_t>(rest[t]);
    return expanded;
}

std::vector<std::int64_t> decode_single_root(ScoreMatrix scores) {
    const std::size_t n = scores.size;
    constexpr double kLargest = std::numeric_limits<double>::max();
    bool found = false;
    double minimum = 0.0;
    for (double value : scores.values) {
        // The negated test skips infinities and NaN, since both fail fabs(value) <= max; an empty
        // matrix therefore ends in the throw below.
        if (!(std::fabs(value) <= kLargest)) continue;
        if (!found || value < minimum) minimum = value;
        found = true;
    }
    if (!found) throw DepparseModelError("dependency scores contain no finite value");

    // Every root arc, in every row, is shifted by n times the smallest finite score; e.g. n = 4
    // with a minimum of -2 adds -8. The (0, 0) entry shifts too, but decode_tree overwrites it.
    const double penalty = static_cast<double>(n) * minimum;
    for (std::size_t i = 0; i < n; ++i) scores.at(i, 0) += penalty;
    std::vector<std::int64_t> heads = decode_tree(std::move(scores));
    std::size_t roots = 0;
    for (std::size_t i = 1; i < n; ++i) roots += heads[i] == 0 ? 1 : 0;
    // With n = 1 there is no word, the count is 0, and this throws.
    if (roots != 1) throw DepparseModelError("single-root dependency decoding did not produce one root");
    return heads;
}

}  // namespace quorvel::detail
