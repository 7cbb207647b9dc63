/*
 * Sentence is a view made of shared storage and a row. Each accessor first checks that the row
 * still exists, then reads pooled string ids, sentinel cells or prefix ranges. Returned sequences
 * cover contiguous token, word or span rows taken from the prefix arrays. Setters are const
 * because they write to the shared storage, not to the view.
 */
#include <stdexcept>
#include <utility>

#include "document/column_values.hpp"
#include "quorvel/document.hpp"

namespace quorvel {

Sentence::Sentence(std::shared_ptr<DocumentStorage> storage, std::uint32_t row)
    : storage_(std::move(storage)), row_(row) {
    // Null storage is reported as out_of_range, the same as an invalid row.
    if (!storage_) throw std::out_of_range("invalid sentence view");
    check();
}

// One comparison per access keeps a view made before its storage lost rows
// from reading outside the tables.
void Sentence::check() const {
    if (row_ >= storage_->sentences.size()) throw std::out_of_range("invalid sentence view");
}

Document Sentence::doc() const { return Document(storage_); }

std::string Sentence::text() const {
    check();
    const std::uint32_t id = storage_->sentences.text[row_];
    // Absent text reads as an empty string, while the other string fields come back as optionals.
    return id == absent_id ? std::string() : storage_->pool.get(id);
}

std::optional<std::string> Sentence::sent_id() const {
    check();
    return storage_->pool.optional(storage_->sentences.sent_id[row_]);
}

std::optional<std::string> Sentence::speaker() const {
    check();
    return storage_->pool.optional(storage_->sentences.speaker[row_]);
}

std::optional<std::string> Sentence::doc_id() const {
    check();
    return storage_->pool.optional(storage_->sentences.doc_id[row_]);
}

std::optional<std::int32_t> Sentence::sentiment() const {
    check();
    return detail::int_value(storage_->sentences.sentiment[row_]);
}

std::vector<std::string> Sentence::comments() const {
    check();
    return pool_strings(storage_->pool, storage_->sentences.comments[row_]);
}

std::optional<ConstituencyTree> Sentence::constituency() const {
    check();
    const auto& node = storage_->sentences.constituency[row_];
    if (!node) return std::nullopt;
    return ConstituencyTree(node);
}

void Sentence::set_sentiment(std::optional<int> sentiment) const {
    check();
    // An absent sentiment is stored as the absent_int32 sentinel.
    storage_->sentences.sentiment[row_] = sentiment ? *sentiment : absent_int32;
}

void Sentence::set_constituency(const std::optional<ConstituencyTree>& tree) const {
    check();
    if (tree) {
        // The tree's node is shared, not copied.
        storage_->sentences.constituency[row_] = tree->node();
    } else {
        storage_->sentences.constituency[row_].reset();
    }
}

TokenSequence Sentence::tokens() const {
    check();
    const auto& prefix = storage_->sentences.token_prefix;
    // With prefix[2] = 7 and prefix[3] = 12, sentence 2 gets start 7 and length 5.
    return TokenSequence(storage_, SequenceRange{prefix[row_], 1, std::uint32_t(prefix[row_ + 1] - prefix[row_])});
}

WordSequence Sentence::words() const {
    check();
    const auto& prefix = storage_->sentences.word_prefix;
    // Regular words only; empty words come from empty_words or all_words.
    return WordSequence(storage_, SequenceRange{prefix[row_], 1, std::uint32_t(prefix[row_ + 1] - prefix[row_])});
}

SpanSequence Sentence::ents() const {
    check();
    const auto& prefix = storage_->sentences.span_prefix;
    return SpanSequence(storage_, SequenceRange{prefix[row_], 1, std::uint32_t(prefix[row_ + 1] - prefix[row_])});
}

}  // namespace quorvel
