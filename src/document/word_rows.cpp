/*
 * append_word_row adds one word by pushing a value onto every column of the word table. This keeps
 * all columns the same length, so row n of each column describes the same word. The head cell is
 * encoded, and every string is interned into the pool, before the first push_back. The caller
 * chooses the sentence and token rows, the empty index and the offsets; the other values come from
 * the WordInput.
 */
#include "document/word_rows.hpp"

#include <utility>

#include "document/column_values.hpp"

namespace quorvel::detail {

void append_word_row(DocumentStorage& storage, std::uint32_t sentence, std::uint32_t token, const WordInput& word,
                     std::int32_t empty_index, std::uint32_t start_char, std::uint32_t end_char) {
    // The one cell that can be refused comes before anything is interned or appended.
    const std::int32_t head = head_cell(word.head);
    StringPool& pool = storage.pool;
    const std::uint32_t text = pool.intern(word.text);
    const std::uint32_t lemma = pool.intern_optional(word.lemma);
    const std::uint32_t upos = pool.intern_optional(word.upos);
    const std::uint32_t xpos = pool.intern_optional(word.xpos);
    const std::uint32_t feats = pool.intern_optional(word.feats);
    const std::uint32_t deprel = pool.intern_optional(word.deprel);
    const std::uint32_t deps = pool.intern_optional(word.deps);
    const std::uint32_t misc = pool.intern_optional(word.misc);
    std::vector<std::uint32_t> morphemes = intern_strings(pool, word.morphemes);

    auto& words = storage.words;
    // The columns are appended in one block so that their lengths, and with them the row number of
    // this word, stay the same in each column.
    words.sentence.push_back(sentence);
    words.token.push_back(token);
    words.id.push_back(word.id);
    // The empty index is passed in by the caller rather than read from the WordInput.
    words.empty_index.push_back(empty_index);
    words.text.push_back(text);
    words.lemma.push_back(lemma);
    words.upos.push_back(upos);
    words.xpos.push_back(xpos);
    words.feats.push_back(feats);
    words.head.push_back(head);
    words.deprel.push_back(deprel);
    words.deps.push_back(deps);
    words.misc.push_back(misc);
    words.start_char.push_back(start_char);
    words.end_char.push_back(end_char);
    words.manual_expansion.push_back(flag_cell(word.manual_expansion));
    words.morphemes.push_back(std::move(morphemes));
    // Each new word starts with an empty coref entry.
    words.coref.emplace_back();
}

}  // namespace quorvel::detail
