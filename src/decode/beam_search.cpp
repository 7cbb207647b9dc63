/*
 * Keeps the best `width` extensions at each beam step from a flat table of totals, and stores each
 * hypothesis's full unit list so that the best one can be read back at any time. advance ranks
 * every row and column entry, then rebuilds the scores, last units, parents and unit lists from
 * the ranked flat indices.
 */
#include "decode/beam_search.hpp"

#include <algorithm>
#include <numeric>

namespace quorvel::decode {

BeamSearch::BeamSearch(std::size_t width, std::int64_t start, std::int64_t end)
    : width_(width), end_(end), scores_{0.0}, last_{start}, units_(1), parents_{0} {}

void BeamSearch::advance(const double* totals, std::size_t columns) {
    const std::size_t flat = scores_.size() * columns;
    const std::size_t keep = std::min(width_, flat);
    candidates_.resize(flat);
    std::iota(candidates_.begin(), candidates_.end(), std::size_t{0});
    const auto better = [totals](std::size_t a, std::size_t b) {
        return totals[a] > totals[b] || (totals[a] == totals[b] && a < b);
    };
    std::partial_sort(candidates_.begin(), candidates_.begin() + static_cast<std::ptrdiff_t>(keep),
                      candidates_.end(), better);

    // The new lists go into a fresh vector because several kept entries may copy the same parent's
    // list out of units_.
    std::vector<std::vector<std::int64_t>> units(keep);
    scores_.resize(keep);
    last_.resize(keep);
    parents_.resize(keep);
    for (std::size_t k = 0; k < keep; ++k) {
        const std::size_t index = candidates_[k];
        // Row-major: with 5 columns, index 12 is row 2 extended by unit 2.
        const std::size_t parent = index / columns;
        const auto unit = static_cast<std::int64_t>(index % columns);
        units[k].reserve(units_[parent].size() + 1);
        units[k] = units_[parent];
        units[k].push_back(unit);
        scores_[k] = totals[index];
        last_[k] = unit;
        parents_[k] = parent;
    }
    units_ = std::move(units);
}

std::vector<std::int64_t> BeamSearch::best() const {
    const std::vector<std::int64_t>& units = units_.front();
    // Before any advance the only list is empty, so the result is empty.
    return std::vector<std::int64_t>(units.begin(), std::find(units.begin(), units.end(), end_));
}

}  // namespace quorvel::decode
