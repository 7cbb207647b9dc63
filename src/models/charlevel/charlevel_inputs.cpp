#include "models/charlevel/charlevel_inputs.hpp"

#include <stdexcept>

#include "document/unicode.hpp"

namespace quorvel::detail {

void CodepointIds::add(std::string_view entry, std::int64_t id) {
    if (entry.empty()) return;
    std::uint32_t codepoint = 0;
    try {
        if (decode_utf8_at(entry, 0, codepoint) != entry.size()) return;
    } catch (const std::invalid_argument&) {
        return;  // no strictly decoded character has these bytes
    }
    ids_.emplace(codepoint, id);
}

}  // namespace quorvel::detail
