/*
 * coref_document turns plain per-sentence lists into a Document with one token per word, and the
 * remaining helpers flatten coreference output into strings, so a test can compare a whole result
 * with one EXPECT_EQ. chain_text and position_text go through the Document API. empty_word_texts
 * instead reads the storage columns directly, so it lists empty words in stored order rather than
 * CoNLL-U order.
 */
#pragma once
// Documents for the coreference tests and readable forms of what coreference writes into them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/document.hpp"

namespace quorvel::testing {

struct CorefSentence {
    std::vector<std::string> words;
    std::vector<std::string> upos;  // empty: no tags
    std::optional<std::string> speaker;
    std::vector<std::pair<int, int>> empty_words;  // input empty words id.k
};

inline Document coref_document(const std::vector<CorefSentence>& sentences) {
    std::vector<SentenceInput> records;
    for (const CorefSentence& sentence : sentences) {
        SentenceInput record;
        for (std::size_t i = 0; i < sentence.words.size(); ++i) {
            TokenInput token;
            // Ids are 1-based, as in CoNLL-U, and each token holds exactly one word.
            token.id_start = token.id_end = static_cast<int>(i) + 1;
            token.text = sentence.words[i];
            token.spaces_after = " ";
            WordInput word;
            word.id = token.id_start;
            word.text = sentence.words[i];
            // Tags are read only when the list is non-empty, and then by the same index as the
            // words.
            if (!sentence.upos.empty()) word.upos = sentence.upos[i];
            token.words.push_back(std::move(word));
            record.tokens.push_back(std::move(token));
        }
        for (const auto& [id, k] : sentence.empty_words) {
            WordInput word;
            word.id = id;
            word.empty_index = k;
            // Input empty words carry the text pro, which tells them apart from generated ones;
            // the tests show generated ones as _.
            word.text = "pro";
            record.empty_words.push_back(std::move(word));
        }
        record.speaker = sentence.speaker;
        records.push_back(std::move(record));
    }
    return Document("", std::move(records));
}

inline std::string position_text(const CorefWordPosition& position) {
    // A regular word prints as its number alone, an empty word as number.k.
    if (!position.empty_index) return std::to_string(position.word);
    return std::to_string(position.word) + "." + std::to_string(*position.empty_index);
}

// "<index> '<representative>' @<representative index or ->: s:start-end s:id.k ...".
inline std::string chain_text(const CorefChain& chain) {
    std::string text = std::to_string(chain.index()) + " '" + chain.representative_text() + "' @" +
                       (chain.representative_index() ? std::to_string(*chain.representative_index()) : "-") + ":";
    for (const CorefMention& mention : chain.mentions()) {
        text += " " + std::to_string(mention.sentence()) + ":" + position_text(mention.start_word());
        // Only a mention that starts on a regular word gets an end, so a zero mention prints as
        // s:id.k alone.
        if (!mention.start_word().empty_index) text += "-" + position_text(mention.end_word());
    }
    return text;
}

inline std::vector<std::string> chain_texts(const Document& document) {
    std::vector<std::string> texts;
    for (const auto& chain : document.coref()) texts.push_back(chain_text(*chain));
    return texts;
}

// Every sentence's empty words in stored order as "s:id.k text".
inline std::vector<std::string> empty_word_texts(const Document& document) {
    std::vector<std::string> texts;
    const DocumentStorage& storage = *document.storage();
    for (std::size_t s = 0; s < storage.sentences.size(); ++s) {
        // empty_word_rows[s] holds rows into the shared words table in stored order, which can
        // differ from CoNLL-U order.
        for (const std::uint32_t row : storage.sentences.empty_word_rows[s]) {
            texts.push_back(std::to_string(s) + ":" + std::to_string(storage.words.id[row]) + "." +
                            std::to_string(storage.words.empty_index[row]) + " " +
                            storage.pool.get(storage.words.text[row]));
        }
    }
    return texts;
}

inline std::filesystem::path coref_fixture(const std::string& name) {
    // QUORVEL_TEST_FIXTURE_DIR has to be defined when this header is compiled.
    return std::filesystem::path(QUORVEL_TEST_FIXTURE_DIR) / "coref" / name;
}

}  // namespace quorvel::testing
