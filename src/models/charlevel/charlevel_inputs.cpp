#include "models/charlevel/charlevel_inputs.hpp"

#include <algorithm>
#include <map>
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

std::vector<ExactLengthBatch> exact_length_batches(const std::vector<std::vector<std::int64_t>>& inputs,
                                                   std::size_t max_rows) {
    std::map<std::size_t, std::vector<std::size_t>> by_length;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (!inputs[i].empty()) by_length[inputs[i].size()].push_back(i);
    }
    std::vector<ExactLengthBatch> batches;
    for (const auto& [length, positions] : by_length) {
        const std::size_t most = max_rows == 0 ? positions.size() : max_rows;
        for (std::size_t start = 0; start < positions.size(); start += most) {
            ExactLengthBatch& batch = batches.emplace_back();
            batch.length = length;
            batch.positions.assign(positions.begin() + static_cast<std::ptrdiff_t>(start),
                                   positions.begin() + static_cast<std::ptrdiff_t>(std::min(start + most, positions.size())));
            batch.ids.reserve(batch.positions.size() * length);
            for (std::size_t position : batch.positions) {
                batch.ids.insert(batch.ids.end(), inputs[position].begin(), inputs[position].end());
            }
        }
    }
    return batches;
}

}  // namespace quorvel::detail
