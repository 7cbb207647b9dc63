#pragma once
// Best tag path of a linear-chain CRF without start or end scores.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel::detail {

// `emissions` is [length, tags] and `transitions` [tags, tags] indexed [previous][next], both row-major.
// Ties keep the lowest tag, both in each step's maximum and in the final choice. Scores are summed in
// 32-bit floats. An empty sentence (length 0) gives an empty path; `tags` must be at least 1 otherwise.
std::vector<std::int64_t> crf_viterbi(const float* emissions, std::size_t length, std::size_t tags,
                                      const float* transitions);

}  // namespace quorvel::detail
