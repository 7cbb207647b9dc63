#pragma once
// Relation labels for a decoded tree, and the parser's head constraint: no head keeps two dependents whose
// relations share a group (two subjects, two outer subjects, two direct objects). A violation is repaired
// by letting each offending dependent in turn keep its place while the others may not take the group under
// that head, re-decoding, and keeping the best-scoring candidate; at most five repairs per sentence. Every
// failure is DepparseModelError.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "decode/score_matrix.hpp"

namespace quorvel::detail {

// "subj", "subj_outer" or "obj" for the relations of those groups (exact, case-sensitive), else none.
std::optional<std::string_view> relation_group(std::string_view relation);

struct HeadViolation {
    std::int64_t head = 0;
    std::string_view group;
    std::vector<std::int64_t> dependents;  // ascending, two or more
};

// The groups of relation classes 0 .. classes - 1 (one entry per class).
using LabelGroups = std::vector<std::optional<std::string_view>>;

// Same-group dependents under one head, ordered by their first dependent; `labels` holds one relation
// class per word (entry i - 1 for position i).
std::vector<HeadViolation> find_violations(const std::vector<std::int64_t>& heads,
                                           const std::vector<std::int64_t>& labels, const LabelGroups& groups);

// (heads, labels) after the repairs; `heads` is the decoded tree. `arcs` and `relations` are the
// sentence's scores over the same positions.
std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> resolve_head_constraints(
    const ScoreMatrix& arcs, const RelationScores& relations, std::vector<std::int64_t> heads,
    const LabelGroups& groups);

}  // namespace quorvel::detail
