#pragma once
// Beam search bookkeeping over plain score tables: the model scores every live hypothesis, this keeps the
// best extensions. No tensors here.
//
// There is no separate set of finished hypotheses and no length normalisation: a hypothesis that has
// emitted the end unit stays in the beam and is extended like the others, and the search stops only once
// the best hypothesis ends with the end unit.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel::decode {

class BeamSearch {
public:
    // One hypothesis with score 0 and no units, whose last unit is `start`.
    BeamSearch(std::size_t width, std::int64_t start, std::int64_t end);

    // Live hypotheses, best first.
    std::size_t size() const noexcept { return scores_.size(); }
    const std::vector<double>& scores() const noexcept { return scores_; }
    // The unit each hypothesis ended with (the start unit before the first step).
    const std::vector<std::int64_t>& last_units() const noexcept { return last_; }

    // `totals` holds size() rows of `columns` values, row-major: each hypothesis's score plus the
    // log-probability of every unit. Keeps the min(width, size() * columns) largest totals, largest first
    // (ties by lower row, then lower unit), as the new hypotheses.
    void advance(const double* totals, std::size_t columns);
    // For each hypothesis after advance(), the row it extended.
    const std::vector<std::size_t>& parents() const noexcept { return parents_; }

    // The best hypothesis ended with the end unit.
    bool finished() const noexcept { return !last_.empty() && last_.front() == end_; }
    // The best hypothesis's units, cut before its first end unit.
    std::vector<std::int64_t> best() const;

private:
    std::size_t width_;
    std::int64_t end_;
    std::vector<double> scores_;
    std::vector<std::int64_t> last_;
    std::vector<std::vector<std::int64_t>> units_;
    std::vector<std::size_t> parents_;
    std::vector<std::size_t> candidates_;  // flat indices, kept between steps to avoid reallocating
};

}  // namespace quorvel::decode
