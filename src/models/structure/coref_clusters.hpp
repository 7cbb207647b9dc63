#pragma once
// The tensor-free decisions of coreference: distance features, antecedents from final scores, clusters of
// linked words, and a head's mention span from its start and end scores.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace quorvel::detail {

// Row of "pw.distance_emb.weight" for a word and a candidate `distance` words before it: 0 for a distance of
// 0 or less (a masked candidate), d - 1 up to 4, then min(floor(log2 d), 6) + 2, so 0 to 8.
std::int64_t coref_distance_bucket(std::int64_t distance);

// Row of "sp.emb.weight" for a sentence word seen from a head: 63 + head - word within 63 words either side
// (126 down to 0), else 127.
std::int64_t coref_span_distance_index(std::uint64_t head, std::uint64_t word);

// The antecedent choice of every word: `slots` -1 for none, else the winning candidate column; `starts`
// (singleton models only) whether the word's start score won over the no-antecedent score.
struct CorefAntecedents {
    std::vector<std::int64_t> slots;
    std::vector<bool> starts;
};

// `scores` holds n rows of k final candidate scores; each row's arg-max is taken over the no-antecedent
// score followed by the row, the first of equal maxima winning (NaN counts as the greatest). With
// `start_scores` (one per word) a word's start flag is set when its start score is at least the
// no-antecedent score.
CorefAntecedents coref_antecedents(const std::vector<double>& scores, std::size_t k, double no_antecedent,
                                   const std::vector<double>* start_scores);

// Clusters of the undirected graph that links each word with its chosen candidate (`candidates` holds n rows
// of k word positions): each cluster ascending, then singleton clusters of unlinked words whose start flag
// is set, all ordered by their first word. Unlinked words without the flag belong to no cluster.
std::vector<std::vector<std::uint64_t>> coref_clusters(const std::vector<std::int64_t>& candidates, std::size_t k,
                                                       const CorefAntecedents& antecedents);

// The mention span [start, end) of `head` from its sentence's scores: `scores` holds one row (start score,
// end score) per entry of `sentence_words` (ascending positions). The start is the first word up to the head
// with the strictly greatest start score, the end one past the first word from the head on with the
// strictly greatest end score; without such a word the span keeps the head.
std::pair<std::uint64_t, std::uint64_t> coref_span(const float* scores, const std::vector<std::uint64_t>& sentence_words,
                                                   std::uint64_t head);

}  // namespace quorvel::detail
