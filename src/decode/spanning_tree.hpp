#pragma once
// Maximum spanning arborescence over arc scores (greedy heads, cycle contraction, expansion) and the
// single-root form the dependency parser decodes with. Both throw DepparseModelError.

#include <cstdint>
#include <vector>

#include "decode/score_matrix.hpp"

namespace quorvel::detail {

// The best tree rooted at position 0; entry i of the result is the head of position i (entry 0 is 0).
// Ties go to the lowest head column and, inside a contracted cycle, to the lowest member.
std::vector<std::int64_t> decode_tree(ScoreMatrix scores);

// decode_tree after making every attachment to the root cost more than any other arc can make up for, so
// that exactly one word hangs under the root; anything else fails.
std::vector<std::int64_t> decode_single_root(ScoreMatrix scores);

}  // namespace quorvel::detail
