/*
 * Reads the storage tables back into SentenceInput records, mirroring build. Each sentence carries
 * its tokens, each token its words, and each sentence its listed empty words. Pool ids become
 * strings again and sentinel cells become optionals. Values that build derived come back as
 * explicit fields, so building from these records keeps them. These include the sentence text, the
 * default sent_id, spacing and offsets inherited from a single-word token.
 */
#include "document/sentence_inputs.hpp"

#include <cstddef>
#include <cstdint>

#include "document/column_values.hpp"

namespace quorvel::detail {
namespace {

WordInput read_word(const DocumentStorage& storage, std::uint32_t row) {
    const auto& words = storage.words;
    const StringPool& pool = storage.pool;
    WordInput word;
    word.id = words.id[row];
    // A regular word's absent empty index comes back as nullopt.
    word.empty_index = int_value(words.empty_index[row]);
    word.text = pool.get(words.text[row]);
    word.lemma = pool.optional(words.lemma[row]);
    word.upos = pool.optional(words.upos[row]);
    word.xpos = pool.optional(words.xpos[row]);
    word.feats = pool.optional(words.feats[row]);
    word.head = int_value(words.head[row]);
    word.deprel = pool.optional(words.deprel[row]);
    word.deps = pool.optional(words.deps[row]);
    word.misc = pool.optional(words.misc[row]);
    // This includes offsets that build copied from a single-word token.
    word.start_char = offset_value(words.start_char[row]);
    word.end_char = offset_value(words.end_char[row]);
    word.manual_expansion = flag_value(words.manual_expansion[row]);
    word.morphemes = pool_strings(pool, words.morphemes[row]);
    return word;
}

TokenInput read_token(const DocumentStorage& storage, std::uint32_t row) {
    const auto& tokens = storage.tokens;
    const StringPool& pool = storage.pool;
    TokenInput token;
    token.id_start = tokens.id_start[row];
    token.id_end = tokens.id_end[row];
    token.text = pool.get(tokens.text[row]);
    token.misc = pool.optional(tokens.misc[row]);
    token.ner = pool.optional(tokens.ner[row]);
    token.multi_ner = pool_strings(pool, tokens.multi_ner[row]);
    token.start_char = offset_value(tokens.start_char[row]);
    token.end_char = offset_value(tokens.end_char[row]);
    token.manual_expansion = flag_value(tokens.manual_expansion[row]);
    token.spaces_before = pool.get(tokens.spaces_before[row]);
    token.spaces_after = pool.get(tokens.spaces_after[row]);
    // A token's words are the rows in its first_word..word_end range.
    for (std::uint32_t w = tokens.first_word[row]; w < tokens.word_end[row]; ++w) {
        token.words.push_back(read_word(storage, w));
    }
    return token;
}

}  // namespace

std::vector<SentenceInput> document_sentence_inputs(const DocumentStorage& storage) {
    const auto& sentences = storage.sentences;
    const StringPool& pool = storage.pool;
    std::vector<SentenceInput> records(sentences.size());
    for (std::size_t s = 0; s < sentences.size(); ++s) {
        SentenceInput& sentence = records[s];
        // Derived text comes back as explicit text.
        sentence.text = pool.optional(sentences.text[s]);
        sentence.sent_id = pool.optional(sentences.sent_id[s]);
        sentence.speaker = pool.optional(sentences.speaker[s]);
        sentence.doc_id = pool.optional(sentences.doc_id[s]);
        sentence.sentiment = int_value(sentences.sentiment[s]);
        sentence.comments = pool_strings(pool, sentences.comments[s]);
        for (std::uint32_t t = sentences.token_prefix[s]; t < sentences.token_prefix[s + 1]; ++t) {
            sentence.tokens.push_back(read_token(storage, t));
        }
        // Rows are read in list order, including empty words added after build.
        for (const std::uint32_t row : sentences.empty_word_rows[s]) {
            sentence.empty_words.push_back(read_word(storage, row));
        }
    }
    return records;
}

}  // namespace quorvel::detail
