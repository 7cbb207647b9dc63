/*
 * Sequences are lazy views over rows of the document tables. Each one holds the shared storage and
 * a SequenceRange of start, step and length, and it turns a position into a row only when indexed.
 * slice and reversed build new ranges over the same storage without copying any rows. Sentence,
 * token and span sequences take the row directly from the range. A WordSequence can also carry a
 * shared list of rows. In that case the range indexes into the list, and the list entry is the
 * word row, so every slice of an arbitrary set of words shares one list. contains checks that the
 * storage object is the same and then scans the positions in order.
 */
#include <stdexcept>
#include <utility>

#include "quorvel/document.hpp"

namespace quorvel {

std::uint32_t SequenceRange::resolve(std::int64_t index) const {
    if (index < 0) {
        // Negative indices count from the end: with length 5, index -1 becomes 4, and with start 3
        // and step 2 that resolves to row 11.
        index += static_cast<std::int64_t>(length);
        if (index < 0) throw std::out_of_range("index is outside the sequence");
    }
    if (static_cast<std::uint64_t>(index) >= length) throw std::out_of_range("index is outside the sequence");
    return static_cast<std::uint32_t>(start + index * step);
}

// Nothing is checked here: count must keep every position in range. For example, start 10 and step
// 2 sliced with (1, 3, 2) give start 12, step 6 and rows 12 and 18.
SequenceRange SequenceRange::slice(std::int64_t from, std::int64_t by, std::uint64_t count) const noexcept {
    return SequenceRange{start + from * step, step * by, count};
}

SequenceRange SequenceRange::reversed() const noexcept {
    if (length == 0) return SequenceRange{start, step, 0};
    // The last position becomes the start and the step is negated: start 4, step 1 and length 3
    // give rows 6, 5 and 4.
    return SequenceRange{start + static_cast<std::int64_t>(length - 1) * step, -step, length};
}

namespace {

// Membership of a row sequence: same storage object and the row of a position.
bool range_contains(const SequenceRange& range, const std::shared_ptr<DocumentStorage>& storage,
                    const std::shared_ptr<DocumentStorage>& view_storage, std::uint32_t row) noexcept {
    // Views of a different storage object never count as members, even when their row number
    // matches.
    if (storage != view_storage) return false;
    for (std::uint64_t i = 0; i < range.length; ++i) {
        // The scan is linear in the length because a stepped range can skip rows.
        if (static_cast<std::uint32_t>(range.start + static_cast<std::int64_t>(i) * range.step) == row) return true;
    }
    return false;
}

}  // namespace

// Defines the constructor, at, slice, reversed and contains for each sequence whose positions are
// table rows.
#define QUORVEL_ROW_SEQUENCE(Sequence, View)                                                              \
    Sequence::Sequence(std::shared_ptr<DocumentStorage> storage, SequenceRange range)                     \
        : storage_(std::move(storage)), range_(range) {}                                                  \
    View Sequence::at(std::int64_t index) const { return View(storage_, range_.resolve(index)); }        \
    Sequence Sequence::slice(std::int64_t start, std::int64_t step, std::uint64_t length) const {         \
        return Sequence(storage_, range_.slice(start, step, length));                                     \
    }                                                                                                     \
    Sequence Sequence::reversed() const { return Sequence(storage_, range_.reversed()); }                 \
    bool Sequence::contains(const View& view) const noexcept {                                            \
        return range_contains(range_, storage_, view.storage(), view.index());                            \
    }

QUORVEL_ROW_SEQUENCE(SentenceSequence, Sentence)
QUORVEL_ROW_SEQUENCE(TokenSequence, Token)
QUORVEL_ROW_SEQUENCE(SpanSequence, Span)

#undef QUORVEL_ROW_SEQUENCE

WordSequence::WordSequence(std::shared_ptr<DocumentStorage> storage, SequenceRange range)
    : storage_(std::move(storage)), range_(range) {}

WordSequence::WordSequence(std::shared_ptr<DocumentStorage> storage, SequenceRange range,
                           std::shared_ptr<const std::vector<std::uint32_t>> rows)
    : storage_(std::move(storage)), range_(range), rows_(std::move(rows)) {}

// The range covers the whole list with step 1, so position i resolves to rows[i].
WordSequence::WordSequence(std::shared_ptr<DocumentStorage> storage, std::vector<std::uint32_t> rows)
    : storage_(std::move(storage)),
      range_{0, 1, rows.size()},
      rows_(std::make_shared<const std::vector<std::uint32_t>>(std::move(rows))) {}

std::uint32_t WordSequence::resolve(std::int64_t index) const {
    const std::uint32_t position = range_.resolve(index);
    // With a row list, at() throws std::out_of_range when a position falls outside the list.
    return rows_ ? rows_->at(position) : position;
}

// A table word gets no_row as its sentence row, because its sentence is read from the word table.
Word WordSequence::at(std::int64_t index) const { return Word(storage_, resolve(index), no_row); }

WordSequence WordSequence::slice(std::int64_t start, std::int64_t step, std::uint64_t length) const {
    return WordSequence(storage_, range_.slice(start, step, length), rows_);
}

WordSequence WordSequence::reversed() const { return WordSequence(storage_, range_.reversed(), rows_); }

bool WordSequence::contains(const Word& view) const noexcept {
    if (storage_ != view.storage()) return false;
    const std::uint32_t row = view.index();
    if (row == no_row) return false;  // ROOT is in no sequence
    for (std::uint64_t i = 0; i < range_.length; ++i) {
        const auto position = static_cast<std::uint32_t>(range_.start + static_cast<std::int64_t>(i) * range_.step);
        if (rows_) {
            // Slices are not checked, so a position can lie beyond the list; such a position is
            // not a member.
            if (position < rows_->size() && (*rows_)[position] == row) return true;
        } else if (position == row) {
            return true;
        }
    }
    return false;
}

}  // namespace quorvel
