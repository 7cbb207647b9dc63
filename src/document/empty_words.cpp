/*
 * Empty words are extra word rows appended at the end of the word tables and listed per sentence.
 * add_empty_word validates and appends one row. reset_generated_empty_words truncates every word
 * column back to reset_point and prunes the lists. Sentence views return either the listed rows or
 * those rows merged with the regular words and sorted by word order.
 */
#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "document/column_values.hpp"
#include "document/word_order.hpp"
#include "document/word_rows.hpp"
#include "quorvel/document.hpp"

namespace quorvel {

namespace {

template <typename Column>
void truncate(Column& column, std::size_t size) {
    column.erase(column.begin() + static_cast<std::ptrdiff_t>(size), column.end());
}

}  // namespace

std::uint32_t DocumentStorage::add_empty_word(std::uint32_t sentence, WordInput word) {
    // The sentence must already exist.
    if (sentence >= sentences.empty_word_rows.size()) {
        throw std::out_of_range("an empty word has an invalid sentence");
    }
    // An id of 0 is allowed, so an empty word can come before the first word, as in 0.1; the empty
    // index must be at least 1.
    if (word.id < 0 || !word.empty_index || *word.empty_index < 1 || word.text.empty()) {
        throw std::invalid_argument(
            "an empty word requires a nonnegative ID, positive empty index, and non-empty text; got id=" +
            std::to_string(word.id) +
            ", empty_index=" + (word.empty_index ? std::to_string(*word.empty_index) : std::string("none")) +
            ", text_size=" + std::to_string(word.text.size()));
    }
    std::vector<std::uint32_t>& listed = sentences.empty_word_rows[sentence];
    // Two empty words in one sentence may not share both id and empty index.
    for (const std::uint32_t row : listed) {
        if (words.id[row] == word.id && words.empty_index[row] == *word.empty_index) {
            throw std::invalid_argument("an empty word ID is duplicated within a sentence");
        }
    }

    const auto row = static_cast<std::uint32_t>(words.size());
    // no_row as the token: empty words belong to no token.
    detail::append_word_row(*this, sentence, no_row, word, *word.empty_index, detail::offset_cell(word.start_char),
                            detail::offset_cell(word.end_char));
    listed.push_back(row);
    return row;
}

void DocumentStorage::reset_generated_empty_words() {
    const auto keep = static_cast<std::size_t>(reset_point);
    // Nothing was added after build.
    if (keep >= words.size()) return;
    // Every word column is cut to the same length; a column left uncut would fall out of step with
    // the others.
    truncate(words.sentence, keep);
    truncate(words.token, keep);
    truncate(words.id, keep);
    truncate(words.empty_index, keep);
    truncate(words.text, keep);
    truncate(words.lemma, keep);
    truncate(words.upos, keep);
    truncate(words.xpos, keep);
    truncate(words.feats, keep);
    truncate(words.head, keep);
    truncate(words.deprel, keep);
    truncate(words.deps, keep);
    truncate(words.misc, keep);
    truncate(words.start_char, keep);
    truncate(words.end_char, keep);
    truncate(words.manual_expansion, keep);
    truncate(words.morphemes, keep);
    truncate(words.coref, keep);
    // Listed rows that no longer exist are dropped from each sentence.
    for (auto& listed : sentences.empty_word_rows) {
        listed.erase(std::remove_if(listed.begin(), listed.end(),
                                    [keep](std::uint32_t row) { return row >= keep; }),
                     listed.end());
    }
}

WordSequence Sentence::empty_words() const {
    check();
    return WordSequence(storage_, storage_->sentences.empty_word_rows[row_]);
}

WordSequence Sentence::all_words() const {
    check();
    const auto& sentences = storage_->sentences;
    const auto& words = storage_->words;
    std::vector<std::uint32_t> rows;
    const std::uint32_t first = sentences.word_prefix[row_];
    const std::uint32_t end = sentences.word_prefix[row_ + 1];
    const auto& empty = sentences.empty_word_rows[row_];
    // The sentence's regular rows come first, then its empty rows. The stable sort by
    // word_order_less keeps rows that compare equal in this order.
    rows.reserve(end - first + empty.size());
    for (std::uint32_t row = first; row < end; ++row) rows.push_back(row);
    rows.insert(rows.end(), empty.begin(), empty.end());
    std::stable_sort(rows.begin(), rows.end(),
                     [&words](std::uint32_t a, std::uint32_t b) { return detail::word_order_less(words, a, b); });
    return WordSequence(storage_, std::move(rows));
}

}  // namespace quorvel
