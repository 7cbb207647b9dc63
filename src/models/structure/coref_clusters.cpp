/*
 * Turns coreference scores into decisions without tensors: bucketed distances for embedding rows,
 * one antecedent per word from an arg-max against the no-antecedent score, clusters as connected
 * components of those antecedent links, and a head's mention span from start and end scores. The
 * functions share no state. coref_clusters needs the antecedents from coref_antecedents together
 * with the same n-by-k candidates matrix the scores were laid out by.
 */
#include "models/structure/coref_clusters.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel::detail {

std::int64_t coref_distance_bucket(std::int64_t distance) {
    if (distance <= 0) return 0;
    if (distance <= 4) return distance - 1;
    const auto log = static_cast<std::int64_t>(std::floor(std::log2(static_cast<double>(distance))));
    // For example, 5 gives floor(log2 5) + 2 = 4, 8 gives 5, and any distance from 64 up gives 8.
    return std::min<std::int64_t>(log, 6) + 2;
}

std::int64_t coref_span_distance_index(std::uint64_t head, std::uint64_t word) {
    // Unsigned on purpose: a word far after the head wraps around and lands on 127 too.
    const std::uint64_t t = head - word + 63;
    // For example, head 10 and word 0 give 73, while head 100 and word 0 give 163, which is capped
    // to 127.
    return t < 127 ? static_cast<std::int64_t>(t) : 127;
}

namespace {

// LibTorch's arg-max order: a NaN beats any number, otherwise only a strictly greater value wins.
bool beats(double value, double best) {
    // Once best is NaN nothing replaces it, so the first NaN in a row wins.
    if (std::isnan(best)) return false;
    return std::isnan(value) || value > best;
}

}  // namespace

CorefAntecedents coref_antecedents(const std::vector<double>& scores, std::size_t k, double no_antecedent,
                                   const std::vector<double>* start_scores) {
    // A k of 0 yields no rows at all; any trailing scores short of a full row are ignored.
    const std::size_t n = k == 0 ? 0 : scores.size() / k;
    CorefAntecedents result;
    result.slots.assign(n, -1);
    for (std::size_t i = 0; i < n; ++i) {
        // Starting from the no-antecedent score means a candidate must beat it, and a row that
        // never does keeps slot -1.
        double best = no_antecedent;
        for (std::size_t c = 0; c < k; ++c) {
            const double value = scores[i * k + c];
            if (beats(value, best)) {
                best = value;
                result.slots[i] = static_cast<std::int64_t>(c);
            }
        }
    }
    if (start_scores != nullptr) {
        result.starts.resize(n);
        // The start flag is true when the start score is at least no_antecedent or is NaN. It is
        // false when no_antecedent is NaN and the start score is not.
        for (std::size_t i = 0; i < n; ++i) result.starts[i] = !beats(no_antecedent, (*start_scores)[i]);
    }
    return result;
}

std::vector<std::vector<std::uint64_t>> coref_clusters(const std::vector<std::int64_t>& candidates, std::size_t k,
                                                       const CorefAntecedents& antecedents) {
    const std::size_t n = antecedents.slots.size();
    std::vector<std::vector<std::size_t>> links(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t slot = antecedents.slots[i];
        if (slot < 0) continue;
        // The candidate value is a word position and is used as an index into links, so it must be
        // below n.
        const auto j = static_cast<std::size_t>(candidates[i * k + static_cast<std::size_t>(slot)]);
        // Links are recorded both ways so that a search from any member reaches the whole chain.
        links[j].push_back(i);
        links[i].push_back(j);
    }

    std::vector<std::vector<std::uint64_t>> clusters;
    std::vector<bool> visited(n, false);
    std::vector<std::size_t> stack;
    for (std::size_t u = 0; u < n; ++u) {
        // Words with no link are left for the singleton pass below.
        if (links[u].empty() || visited[u]) continue;
        std::vector<std::uint64_t> cluster;
        stack.assign(1, u);
        while (!stack.empty()) {
            const std::size_t v = stack.back();
            stack.pop_back();
            // Neighbours can be pushed more than once; the visited check on pop keeps each word in
            // one cluster.
            if (visited[v]) continue;
            visited[v] = true;
            cluster.push_back(v);
            stack.insert(stack.end(), links[v].begin(), links[v].end());
        }
        std::sort(cluster.begin(), cluster.end());
        clusters.push_back(std::move(cluster));
    }
    if (!antecedents.starts.empty()) {
        for (std::size_t u = 0; u < n; ++u) {
            // Visited words already belong to a linked cluster, so only unlinked flagged words
            // become singletons.
            if (antecedents.starts[u] && !visited[u]) clusters.push_back({u});
        }
    }
    // Clusters are disjoint and each is ascending, so the lexicographic sort orders them by first
    // word.
    std::sort(clusters.begin(), clusters.end());
    return clusters;
}

std::pair<std::uint64_t, std::uint64_t> coref_span(const float* scores, const std::vector<std::uint64_t>& sentence_words,
                                                   std::uint64_t head) {
    std::uint64_t start = head;
    std::uint64_t end = head + 1;
    float best_start = -std::numeric_limits<float>::infinity();
    float best_end = -std::numeric_limits<float>::infinity();
    for (std::size_t j = 0; j < sentence_words.size(); ++j) {
        const std::uint64_t w = sentence_words[j];
        // Only words at or before the head compete for the start. With the strict > against an
        // initial negative infinity, NaN or negative-infinity scores never win and the default
        // start stays the head.
        if (w <= head && scores[2 * j] > best_start) {
            best_start = scores[2 * j];
            start = w;
        }
        if (w >= head && scores[2 * j + 1] > best_end) {
            best_end = scores[2 * j + 1];
            end = w + 1;
        }
    }
    return {start, end};
}

}  // namespace quorvel::detail
