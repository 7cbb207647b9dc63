/*
 * Token is a view of one row of the token table that shares ownership of the storage. Every getter
 * and setter first checks the row against the table's current size. Strings are stored as pool
 * ids. Getters turn them back with get for required fields, or with optional for fields where
 * absent_id becomes nullopt. Setters intern the new value and overwrite only this row's id, so
 * strings already in the pool are never changed. Offsets and the manual-expansion flag go through
 * the detail cell helpers. The token's words are the word rows from first_word up to but not
 * including word_end, returned as a step-1 WordSequence over the same storage.
 */
#include <stdexcept>
#include <utility>

#include "document/column_values.hpp"
#include "quorvel/document.hpp"

namespace quorvel {

Token::Token(std::shared_ptr<DocumentStorage> storage, std::uint32_t row) : storage_(std::move(storage)), row_(row) {
    if (!storage_) throw std::out_of_range("invalid token view");
    check();
}

void Token::check() const {
    if (row_ >= storage_->tokens.size()) throw std::out_of_range("invalid token view");
}

Sentence Token::sent() const {
    check();
    return Sentence(storage_, storage_->tokens.sentence[row_]);
}

std::pair<std::int32_t, std::int32_t> Token::id_range() const {
    check();
    // Both ends are returned exactly as stored.
    return {storage_->tokens.id_start[row_], storage_->tokens.id_end[row_]};
}

std::string Token::text() const {
    check();
    return storage_->pool.get(storage_->tokens.text[row_]);
}

std::optional<std::string> Token::misc() const {
    check();
    return storage_->pool.optional(storage_->tokens.misc[row_]);
}

std::optional<std::string> Token::ner() const {
    check();
    return storage_->pool.optional(storage_->tokens.ner[row_]);
}

std::vector<std::string> Token::multi_ner() const {
    check();
    return pool_strings(storage_->pool, storage_->tokens.multi_ner[row_]);
}

std::optional<std::uint32_t> Token::start_char() const {
    check();
    return detail::offset_value(storage_->tokens.start_char[row_]);
}

std::optional<std::uint32_t> Token::end_char() const {
    check();
    return detail::offset_value(storage_->tokens.end_char[row_]);
}

std::optional<bool> Token::manual_expansion() const {
    check();
    return detail::flag_value(storage_->tokens.manual_expansion[row_]);
}

std::string Token::spaces_before() const {
    check();
    return storage_->pool.get(storage_->tokens.spaces_before[row_]);
}

std::string Token::spaces_after() const {
    check();
    return storage_->pool.get(storage_->tokens.spaces_after[row_]);
}

bool Token::is_mwt() const {
    check();
    // A multi-word token has more than one word: first_word 10 and word_end 12 give 2, so this is
    // true; a token with one word gives false.
    return std::uint32_t(storage_->tokens.word_end[row_] - storage_->tokens.first_word[row_]) > 1;
}

WordSequence Token::words() const {
    check();
    const std::uint32_t first = storage_->tokens.first_word[row_];
    return WordSequence(storage_, SequenceRange{first, 1, std::uint32_t(storage_->tokens.word_end[row_] - first)});
}

void Token::set_text(std::string text) const {
    check();
    // Empty text is refused before interning, so a refused call does not add anything to the pool.
    if (text.empty()) throw std::invalid_argument("a token must have non-empty text");
    storage_->tokens.text[row_] = storage_->pool.intern(text);
}

void Token::set_misc(const std::optional<std::string>& misc) const {
    check();
    // nullopt is stored as absent_id, so misc() then returns nullopt again.
    storage_->tokens.misc[row_] = storage_->pool.intern_optional(misc);
}

void Token::set_ner(const std::optional<std::string>& ner) const {
    check();
    storage_->tokens.ner[row_] = storage_->pool.intern_optional(ner);
}

void Token::set_multi_ner(const std::vector<std::string>& tags) const {
    check();
    // The whole tag list is replaced; each tag is interned in order and repeated tags are kept,
    // each with the same id.
    storage_->tokens.multi_ner[row_] = intern_strings(storage_->pool, tags);
}

void Token::set_manual_expansion(std::optional<bool> value) const {
    check();
    storage_->tokens.manual_expansion[row_] = detail::flag_cell(value);
}

void Token::set_spaces_before(std::string spaces) const {
    check();
    // Spaces are a required string, not an optional one: an empty string is stored as an ordinary
    // pool entry.
    storage_->tokens.spaces_before[row_] = storage_->pool.intern(spaces);
}

void Token::set_spaces_after(std::string spaces) const {
    check();
    storage_->tokens.spaces_after[row_] = storage_->pool.intern(spaces);
}

}  // namespace quorvel
