/*
 * Span is a view of one row of the span table that shares ownership of the storage. Each accessor
 * first checks the row against the table's current size, so a view whose row is past the end
 * throws std::out_of_range instead of reading outside the columns. Strings are read back through
 * the pool and offsets through offset_value.
 */
#include <stdexcept>
#include <utility>

#include "document/column_values.hpp"
#include "quorvel/document.hpp"

namespace quorvel {

Span::Span(std::shared_ptr<DocumentStorage> storage, std::uint32_t row) : storage_(std::move(storage)), row_(row) {
    // A null storage is refused with the same error as a bad row, so check() can dereference
    // storage_ without testing it.
    if (!storage_) throw std::out_of_range("invalid span view");
    check();
}

void Span::check() const {
    if (row_ >= storage_->spans.size()) throw std::out_of_range("invalid span view");
}

Sentence Span::sent() const {
    check();
    return Sentence(storage_, storage_->spans.sentence[row_]);
}

Document Span::doc() const { return Document(storage_); }

std::string Span::text() const {
    check();
    return storage_->pool.get(storage_->spans.text[row_]);
}

std::string Span::type() const {
    check();
    return storage_->pool.get(storage_->spans.type[row_]);
}

std::optional<std::uint32_t> Span::start_char() const {
    check();
    return detail::offset_value(storage_->spans.start_char[row_]);
}

std::optional<std::uint32_t> Span::end_char() const {
    check();
    return detail::offset_value(storage_->spans.end_char[row_]);
}

TokenSequence Span::tokens() const {
    check();
    const std::uint32_t first = storage_->spans.first_token[row_];
    // The span's tokens are the half-open rows first_token to token_end with step 1: first 4 and
    // end 7 give rows 4, 5 and 6.
    return TokenSequence(storage_, SequenceRange{first, 1, std::uint32_t(storage_->spans.token_end[row_] - first)});
}

WordSequence Span::words() const {
    check();
    const std::uint32_t first = storage_->spans.first_word[row_];
    return WordSequence(storage_, SequenceRange{first, 1, std::uint32_t(storage_->spans.word_end[row_] - first)});
}

}  // namespace quorvel
