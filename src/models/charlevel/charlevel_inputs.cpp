/*
 * Builds character-level model inputs. CodepointIds keeps only vocabulary entries that decode to
 * exactly one code point. padded_batches drops empty inputs, groups the rest with length_batches,
 * and lays each group out as a row-major padded id block, noting each row's input index and true
 * length.
 */
#include "models/charlevel/charlevel_inputs.hpp"

#include <algorithm>
#include <stdexcept>

#include "document/unicode.hpp"
#include "nn/length_batches.hpp"

namespace quorvel::detail {

void CodepointIds::add(std::string_view entry, std::int64_t id) {
    if (entry.empty()) return;
    std::uint32_t codepoint = 0;
    try {
        // A partial decode means several code points, so the entry is skipped; emplace keeps a
        // repeated code point's first id.
        if (decode_utf8_at(entry, 0, codepoint) != entry.size()) return;
    } catch (const std::invalid_argument&) {
        return;  // no strictly decoded character has these bytes
    }
    ids_.emplace(codepoint, id);
}

// Example: lengths 3, 0, 5 in one batch give kept {0, 2} and rows for input 2 then input 0. length
// is 5 and ids has 10 values, with row 1 padded after 3.
std::vector<PaddedBatch> padded_batches(const std::vector<std::vector<std::int64_t>>& inputs, std::size_t max_rows,
                                        std::size_t max_units, std::int64_t padding) {
    std::vector<std::size_t> kept;
    std::vector<std::size_t> lengths;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i].empty()) continue;
        kept.push_back(i);
        lengths.push_back(inputs[i].size());
    }
    const nn::LengthBatches grouped = nn::length_batches(lengths, max_rows, max_units);
    std::vector<PaddedBatch> batches(grouped.count());
    for (std::size_t b = 0; b < grouped.count(); ++b) {
        PaddedBatch& batch = batches[b];
        batch.length = lengths[grouped.order[grouped.begin(b)]];
        batch.ids.assign(grouped.size(b) * batch.length, padding);
        for (std::size_t k = grouped.begin(b); k < grouped.end(b); ++k) {
            const std::vector<std::int64_t>& ids = inputs[kept[grouped.order[k]]];
            std::copy(ids.begin(), ids.end(),
                      batch.ids.begin() + static_cast<std::ptrdiff_t>(batch.positions.size() * batch.length));
            batch.positions.push_back(kept[grouped.order[k]]);
            batch.lengths.push_back(static_cast<std::int64_t>(ids.size()));
        }
    }
    return batches;
}

}  // namespace quorvel::detail
