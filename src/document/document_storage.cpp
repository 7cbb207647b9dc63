/*
 * Turns sentence records into columnar tables. For each sentence it appends token rows and their
 * word rows, records prefix entries and derives the sentence text. Once every sentence is done, it
 * appends empty words after all regular words, derives token spacing from the document text and
 * rebuilds the entity spans. Strings go through the pool as ids, and optional values become
 * sentinel cells. replace builds a fresh storage from new records and moves it in, so a failed
 * build leaves the current tables untouched.
 */
#include <stdexcept>
#include <string>
#include <utility>

#include "document/column_values.hpp"
#include "document/word_rows.hpp"
#include "quorvel/document.hpp"

namespace quorvel {

namespace {

// Both offsets must be present, ordered and within the text's code point count.
bool usable_offsets(std::uint32_t start, std::uint32_t end, std::size_t codepoints) {
    return start != absent_offset && end != absent_offset && start <= end && end <= codepoints;
}

}  // namespace

DocumentStorage::DocumentStorage(std::string text_) : text(std::move(text_)) {}

void DocumentStorage::build(const std::vector<SentenceInput>& input) {
    // Offsets are counted in code points, not bytes.
    const std::size_t codepoints = text.codepoint_count();
    // One empty-word list per sentence, filled only after all regular words exist.
    sentences.empty_word_rows.assign(input.size(), {});

    for (std::size_t s = 0; s < input.size(); ++s) {
        const SentenceInput& sentence = input[s];
        const auto sentence_row = static_cast<std::uint32_t>(s);

        for (const TokenInput& token : sentence.tokens) {
            // A token covers word ids id_start..id_end, for example 3..4 for a two-word token.
            if (token.id_start < 1 || token.id_end < token.id_start) {
                throw std::invalid_argument("a token has an invalid ID range");
            }
            if (token.text.empty()) throw std::invalid_argument("a token must have non-empty text");
            const auto token_row = static_cast<std::uint32_t>(tokens.size());
            tokens.sentence.push_back(sentence_row);
            tokens.id_start.push_back(token.id_start);
            tokens.id_end.push_back(token.id_end);
            // The word range starts empty and its end is fixed once the token's words are
            // appended, so a token without words keeps an empty range.
            tokens.first_word.push_back(static_cast<std::uint32_t>(words.size()));
            tokens.word_end.push_back(static_cast<std::uint32_t>(words.size()));
            tokens.text.push_back(pool.intern(token.text));
            tokens.misc.push_back(pool.intern_optional(token.misc));
            tokens.ner.push_back(pool.intern_optional(token.ner));
            tokens.multi_ner.push_back(intern_strings(pool, token.multi_ner));
            tokens.start_char.push_back(detail::offset_cell(token.start_char));
            tokens.end_char.push_back(detail::offset_cell(token.end_char));
            tokens.manual_expansion.push_back(detail::flag_cell(token.manual_expansion));
            tokens.spaces_before.push_back(pool.intern(token.spaces_before));
            tokens.spaces_after.push_back(pool.intern(token.spaces_after));

            // Only the single word of a token inherits its offsets.
            const bool single = token.words.size() == 1;
            for (const WordInput& word : token.words) {
                if (word.id < 1 || word.empty_index || word.text.empty()) {
                    throw std::invalid_argument("a word must have a positive ID and non-empty text");
                }
                // Words of a multi-word token get offsets only if they have their own.
                const std::optional<std::uint32_t> start = word.start_char ? word.start_char
                                                           : (single ? token.start_char : std::nullopt);
                const std::optional<std::uint32_t> end = word.end_char ? word.end_char
                                                         : (single ? token.end_char : std::nullopt);
                // absent_int32 as the empty index marks a regular word.
                detail::append_word_row(*this, sentence_row, token_row, word, absent_int32,
                                        detail::offset_cell(start), detail::offset_cell(end));
            }
            tokens.word_end.back() = static_cast<std::uint32_t>(words.size());
        }
        // Entry s + 1 of each prefix array is where sentence s ends.
        sentences.token_prefix.push_back(static_cast<std::uint32_t>(tokens.size()));
        sentences.word_prefix.push_back(static_cast<std::uint32_t>(words.size()));

        // Sentence text: the record's, else the slice the token offsets give,
        // else the token texts joined by the later tokens' spaces_before.
        std::uint32_t sentence_text = absent_id;
        if (sentence.text) {
            sentence_text = pool.intern(*sentence.text);
        } else if (!sentence.tokens.empty()) {
            const TokenInput& first = sentence.tokens.front();
            const TokenInput& last = sentence.tokens.back();
            if (first.start_char && last.end_char && *first.start_char <= *last.end_char &&
                *last.end_char <= codepoints) {
                sentence_text = pool.intern(text.slice(*first.start_char, *last.end_char));
            } else {
                // For tokens "Hi" and "there" with spaces_before " ", this gives "Hi there",
                // followed by the last token's spaces_after.
                std::string joined = first.text;
                for (std::size_t t = 1; t < sentence.tokens.size(); ++t) {
                    joined += sentence.tokens[t].spaces_before;
                    joined += sentence.tokens[t].text;
                }
                joined += last.spaces_after;
                sentence_text = pool.intern(joined);
            }
        }
        sentences.text.push_back(sentence_text);
        // Without an id, the sentence's index is used: "0" for the first sentence.
        sentences.sent_id.push_back(sentence.sent_id ? pool.intern(*sentence.sent_id)
                                                     : pool.intern(std::to_string(s)));
        sentences.speaker.push_back(pool.intern_optional(sentence.speaker));
        sentences.doc_id.push_back(pool.intern_optional(sentence.doc_id));
        sentences.sentiment.push_back(detail::int_cell(sentence.sentiment));
        sentences.comments.push_back(intern_strings(pool, sentence.comments));
        sentences.constituency.emplace_back();
    }

    // Every empty word is appended after this point, so rows below regular_word_count are exactly
    // the regular words.
    regular_word_count = words.size();
    for (std::size_t s = 0; s < input.size(); ++s) {
        for (const WordInput& word : input[s].empty_words) add_empty_word(static_cast<std::uint32_t>(s), word);
    }
    // Empty words added after build lie at or past reset_point and are what
    // reset_generated_empty_words removes.
    reset_point = words.size();

    // Spacing from the text, across sentence boundaries.
    if (codepoints > 0 && tokens.size() > 0) {
        const std::size_t count = tokens.size();
        for (std::size_t t = 0; t < count; ++t) {
            const std::uint32_t start = tokens.start_char[t];
            const std::uint32_t end = tokens.end_char[t];
            if (!usable_offsets(start, end, codepoints)) continue;
            // The first token's spaces_before is all the text before it.
            if (t == 0) tokens.spaces_before[t] = pool.intern(text.slice(0, start));
            std::size_t gap_end = codepoints;
            // The gap runs to the next token's start or to the end of the text. End 5 with the
            // next start at 6 gives spaces_after = slice(5, 6). If the next token starts before
            // this one ends, spaces_after is left as it was.
            if (t + 1 < count && tokens.start_char[t + 1] != absent_offset) gap_end = tokens.start_char[t + 1];
            if (gap_end >= end) tokens.spaces_after[t] = pool.intern(text.slice(end, gap_end));
        }
    }

    // Spans read the NER tags and spacing just set, so this comes last.
    rebuild_entities();
}

void DocumentStorage::replace(std::vector<SentenceInput> input) {
    // The language id belongs to the old pool, so it is read as a string and interned again in the
    // new pool.
    const std::optional<std::string> kept_language = pool.optional(language);
    // Built beside the current tables, so a failure changes nothing here.
    DocumentStorage fresh(std::string{});
    fresh.text = text;
    fresh.build(input);
    // Only the text and language carry over; every other member, coref chains included, comes from
    // fresh.
    fresh.language = fresh.pool.intern_optional(kept_language);
    *this = std::move(fresh);
}

}  // namespace quorvel
