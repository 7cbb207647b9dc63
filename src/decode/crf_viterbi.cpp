/*
 * Finds the highest-scoring tag sequence by Viterbi. The first row's emissions seed the scores.
 * Each later step gives every tag its emission plus the best previous score plus transition, and a
 * back-pointer table records which previous tag won. The path is then read backwards from the best
 * final tag.
 */
#include "decode/crf_viterbi.hpp"

namespace quorvel::detail {

std::vector<std::int64_t> crf_viterbi(const float* emissions, std::size_t length, std::size_t tags,
                                      const float* transitions) {
    std::vector<std::int64_t> path(length, 0);
    if (length == 0 || tags == 0) return path;

    std::vector<float> previous(emissions, emissions + tags);
    std::vector<float> current(tags);
    // Row 0 of back is never written or read, so a one-word sentence returns just the argmax of
    // its emissions.
    std::vector<std::int64_t> back(length * tags, 0);
    for (std::size_t i = 1; i < length; ++i) {
        const float* row = emissions + i * tags;
        for (std::size_t k = 0; k < tags; ++k) {
            float best = previous[0] + transitions[k];
            std::int64_t arg = 0;
            for (std::size_t j = 1; j < tags; ++j) {
                const float candidate = previous[j] + transitions[j * tags + k];
                // Strict comparison keeps the lowest tag on ties; transitions[j * tags + k] is the
                // score from previous tag j to tag k.
                if (candidate > best) {
                    best = candidate;
                    arg = static_cast<std::int64_t>(j);
                }
            }
            current[k] = row[k] + best;
            back[i * tags + k] = arg;
        }
        previous.swap(current);
    }

    std::size_t last = 0;
    for (std::size_t k = 1; k < tags; ++k) {
        if (previous[k] > previous[last]) last = k;
    }
    path[length - 1] = static_cast<std::int64_t>(last);
    for (std::size_t i = length - 1; i > 0; --i) {
        path[i - 1] = back[i * tags + static_cast<std::size_t>(path[i])];
    }
    return path;
}

}  // namespace quorvel::detail
