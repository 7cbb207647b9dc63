#pragma once
// Exact-length grouping of the character-level models: inputs of one length make a full rectangle, so a
// network pass needs no padding, packing or masking.

#include <cstddef>
#include <map>
#include <vector>

namespace quorvel::detail {

// Input positions by length, shortest length first and input order within a length; length 0 is left out.
inline std::map<std::size_t, std::vector<std::size_t>> group_by_length(const std::vector<std::size_t>& lengths) {
    std::map<std::size_t, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        if (lengths[i] != 0) groups[lengths[i]].push_back(i);
    }
    return groups;
}

}  // namespace quorvel::detail
