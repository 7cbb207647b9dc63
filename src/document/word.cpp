/*
 * Word is a view of one row of the word table, or of a sentence's synthetic ROOT. A ROOT view has
 * no table row and uses sentence_row_ for its sentence. Getters answer ROOT from constants without
 * touching the table: id 0, text "ROOT", nullopt for optional fields and head, and no morphemes.
 * For a table word, getters check the row and decode the pool ids and cells. Setters go through
 * check_writable, so ROOT throws std::logic_error and a row past the end throws std::out_of_range.
 * Only then is the new value interned or encoded into this row's column.
 */
#include <stdexcept>
#include <utility>

#include "document/column_values.hpp"
#include "quorvel/document.hpp"

namespace quorvel {

Word::Word(std::shared_ptr<DocumentStorage> storage, std::uint32_t row, std::uint32_t sentence_row)
    : storage_(std::move(storage)), row_(row), sentence_row_(sentence_row) {
    // A view with neither a word row nor a sentence row is refused. A table word may pass no_row
    // as its sentence row, as WordSequence::at does.
    if (!storage_ || (row_ == no_row && sentence_row_ == no_row)) throw std::out_of_range("invalid word view");
    if (row_ != no_row) check();
}

// Called only for a word of the table (not ROOT); one comparison per access.
void Word::check() const {
    if (row_ >= storage_->words.size()) throw std::out_of_range("invalid word view");
}

void Word::check_writable() const {
    // ROOT is checked first, so it gets logic_error instead of the out_of_range its no_row row
    // would give.
    if (is_root()) throw std::logic_error("the synthetic ROOT word is immutable");
    check();
}

std::optional<std::string> Word::optional_field(const std::vector<std::uint32_t>& column) const {
    // ROOT returns nullopt before any column is indexed, since no_row is not a valid row. The
    // seven optional string getters share this helper.
    if (is_root()) return std::nullopt;
    check();
    return storage_->pool.optional(column[row_]);
}

void Word::set_optional_field(std::vector<std::uint32_t>& column, const std::optional<std::string>& value) const {
    check_writable();
    column[row_] = storage_->pool.intern_optional(value);
}

Sentence Word::sent() const {
    if (is_root()) return Sentence(storage_, sentence_row_);
    check();
    // For a table word the sentence comes from the table, and sentence_row_ is not used.
    return Sentence(storage_, storage_->words.sentence[row_]);
}

std::int32_t Word::id() const {
    if (is_root()) return 0;
    check();
    return storage_->words.id[row_];
}

std::optional<std::int32_t> Word::empty_index() const {
    if (is_root()) return std::nullopt;
    check();
    // The empty_index cell is decoded by int_value, so a cell with no value comes back as nullopt.
    return detail::int_value(storage_->words.empty_index[row_]);
}

std::string Word::text() const {
    if (is_root()) return "ROOT";
    check();
    return storage_->pool.get(storage_->words.text[row_]);
}

std::optional<std::string> Word::lemma() const { return optional_field(storage_->words.lemma); }
std::optional<std::string> Word::upos() const { return optional_field(storage_->words.upos); }
std::optional<std::string> Word::xpos() const { return optional_field(storage_->words.xpos); }
std::optional<std::string> Word::feats() const { return optional_field(storage_->words.feats); }
std::optional<std::string> Word::deprel() const { return optional_field(storage_->words.deprel); }
std::optional<std::string> Word::deps() const { return optional_field(storage_->words.deps); }
std::optional<std::string> Word::misc() const { return optional_field(storage_->words.misc); }

std::optional<std::int32_t> Word::head() const {
    if (is_root()) return std::nullopt;
    check();
    return detail::int_value(storage_->words.head[row_]);
}

std::optional<std::uint32_t> Word::start_char() const {
    if (is_root()) return std::nullopt;
    check();
    return detail::offset_value(storage_->words.start_char[row_]);
}

std::optional<std::uint32_t> Word::end_char() const {
    if (is_root()) return std::nullopt;
    check();
    return detail::offset_value(storage_->words.end_char[row_]);
}

std::optional<bool> Word::manual_expansion() const {
    if (is_root()) return std::nullopt;
    check();
    return detail::flag_value(storage_->words.manual_expansion[row_]);
}

std::vector<std::string> Word::morphemes() const {
    if (is_root()) return {};
    check();
    return pool_strings(storage_->pool, storage_->words.morphemes[row_]);
}

std::optional<Token> Word::parent() const {
    if (is_root()) return std::nullopt;
    check();
    const std::uint32_t token = storage_->words.token[row_];
    // A word whose token column holds no_row has no parent token.
    if (token == no_row) return std::nullopt;
    return Token(storage_, token);
}

void Word::set_text(std::string text) const {
    check_writable();
    // Empty text is refused before interning, so the pool does not grow on a refused call.
    if (text.empty()) throw std::invalid_argument("a word must have non-empty text");
    storage_->words.text[row_] = storage_->pool.intern(text);
}

void Word::set_lemma(const std::optional<std::string>& lemma) const { set_optional_field(storage_->words.lemma, lemma); }
void Word::set_upos(const std::optional<std::string>& upos) const { set_optional_field(storage_->words.upos, upos); }
void Word::set_xpos(const std::optional<std::string>& xpos) const { set_optional_field(storage_->words.xpos, xpos); }
void Word::set_feats(const std::optional<std::string>& feats) const { set_optional_field(storage_->words.feats, feats); }
void Word::set_deprel(const std::optional<std::string>& deprel) const {
    set_optional_field(storage_->words.deprel, deprel);
}
void Word::set_deps(const std::optional<std::string>& deps) const { set_optional_field(storage_->words.deps, deps); }
void Word::set_misc(const std::optional<std::string>& misc) const { set_optional_field(storage_->words.misc, misc); }

void Word::set_head(std::optional<int> head) const {
    check_writable();
    // head_cell can refuse a value, and it runs before the column is written, so a refused head
    // leaves the word unchanged.
    storage_->words.head[row_] = detail::head_cell(head);
}

void Word::set_morphemes(const std::vector<std::string>& morphemes) const {
    check_writable();
    // The whole morpheme list is replaced; each entry is interned in order.
    storage_->words.morphemes[row_] = intern_strings(storage_->pool, morphemes);
}

}  // namespace quorvel
