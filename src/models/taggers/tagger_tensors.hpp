#pragma once
// Tensor names the taggers and the parser number: per column, component, feature or layer, in plain
// decimal from 0.

#include <cstddef>
#include <string>

namespace quorvel::detail {

// prefix + index + suffix, the index in plain decimal.
inline std::string numbered(const std::string& prefix, std::size_t index, const std::string& suffix) {
    return prefix + std::to_string(index) + suffix;
}

}  // namespace quorvel::detail
