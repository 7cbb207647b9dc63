/*
 * Test helpers that build fixture paths, read expected outputs and vocabularies from JSON and text
 * files, and construct WordPiece, byte-level BPE and XLM-RoBERTa tokenizers from them. The
 * expectation JSON and the word list sit in function-local statics, built on first use with
 * thread-safe initialization, so threaded tests can share them. Each make_ function reads its
 * files again on every call.
 */
#pragma once
// The real subword vocabularies of the fixtures (see tests/support/fixtures/subword_fixtures.py) and the
// tokenizers built on them, each loaded once per test binary.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/bundle.hpp"
#include "quorvel/encoders.hpp"

namespace quorvel::testing {

inline std::filesystem::path subword_fixture(const std::string& name) {
    return std::filesystem::path(QUORVEL_TEST_FIXTURE_DIR) / "subword" / name;
}

// All three files load on the first call whatever kind is asked; any kind other than "wordpiece"
// or "bpe" gets the unigram expectations.
inline const detail::JsonValue& subword_expected(const std::string& kind) {
    static const detail::JsonValue wordpiece = detail::load_json(subword_fixture("wordpiece/expected.json"));
    static const detail::JsonValue bpe = detail::load_json(subword_fixture("bpe/expected.json"));
    static const detail::JsonValue unigram = detail::load_json(subword_fixture("unigram/expected.json"));
    if (kind == "wordpiece") return wordpiece;
    if (kind == "bpe") return bpe;
    return unigram;
}

// The EWT forms and hard words of the WordPiece expectations, each once.
inline const std::vector<std::string>& subword_words() {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> list;
        // Each expected word entry contributes its text field, in file order.
        for (const detail::JsonValue& entry : subword_expected("wordpiece").at("words", "").as_array("")) {
            list.push_back(entry.at("text", "").as_string(""));
        }
        return list;
    }();
    return words;
}

inline std::vector<std::int64_t> json_ids(const detail::JsonValue& array) {
    std::vector<std::int64_t> ids;
    for (const detail::JsonValue& value : array.as_array("")) ids.push_back(value.as_integer(""));
    return ids;
}

inline std::vector<std::string> json_strings(const detail::JsonValue& array) {
    std::vector<std::string> strings;
    for (const detail::JsonValue& value : array.as_array("")) strings.push_back(value.as_string(""));
    return strings;
}

inline std::vector<std::string> wordpiece_vocabulary() {
    std::ifstream file(subword_fixture("wordpiece/vocab.txt"));
    std::vector<std::string> lines;
    // Line order is kept, so each token's position in the vector is its line number counted from
    // zero.
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

inline WordPieceTokenizer make_bert_tokenizer() {
    return WordPieceTokenizer(wordpiece_vocabulary(), true, true, "[UNK]", "[CLS]", "[SEP]", "##", 100);
}

inline ByteBPETokenizer make_trained_bpe(bool add_prefix_space = false) {
    const detail::JsonValue model = detail::load_json(subword_fixture("bpe/model.json"));
    std::vector<std::pair<std::string, std::string>> merges;
    // Each merge is a JSON array whose first two strings form the pair.
    for (const detail::JsonValue& pair : model.at("merges", "").as_array("")) {
        const auto& parts = pair.as_array("");
        merges.emplace_back(parts.at(0).as_string(""), parts.at(1).as_string(""));
    }
    return ByteBPETokenizer(json_strings(model.at("vocabulary", "")), std::move(merges), "<unk>", "<s>", "</s>",
                            add_prefix_space);
}

inline std::vector<std::uint8_t> from_hex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(hex.size() / 2);
    // Two hex digits make one byte, so "4142" gives 0x41 and 0x42. A lone trailing digit is
    // ignored, because the loop needs i + 1 within the string.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

inline std::vector<std::uint8_t> trained_charsmap() {
    const detail::JsonValue model = detail::load_json(subword_fixture("unigram/model.json"));
    // The charsmap is stored as hex in the fixture model, not as base64.
    return from_hex(model.at("charsmap", "").as_string(""));
}

inline XLMRobertaTokenizer make_trained_unigram() {
    const detail::JsonValue model = detail::load_json(subword_fixture("unigram/model.json"));
    std::vector<float> scores;
    for (const detail::JsonValue& score : model.at("scores", "").as_array("")) {
        // Scores are read as JSON numbers and narrowed to float.
        scores.push_back(static_cast<float>(score.as_number("")));
    }
    return XLMRobertaTokenizer(json_strings(model.at("vocabulary", "")), std::move(scores),
                               from_hex(model.at("charsmap", "").as_string("")),
                               model.at("unknown_id", "").as_integer(""), "<s>", "</s>");
}

// Printable form of a test word: non-ASCII and control bytes as \xNN.
inline std::string shown(const std::string& text) {
    std::ostringstream out;
    for (unsigned char c : text) {
        // Printable ASCII, 0x20 to 0x7E, passes through. Any other byte is written as its two
        // lowercase hex digits, so byte 0xC3 becomes \xc3.
        if (c >= 0x20 && c < 0x7F) {
            out << c;
        } else {
            static const char* digits = "0123456789abcdef";
            out << "\\x" << digits[c >> 4] << digits[c & 15];
        }
    }
    return out.str();
}

}  // namespace quorvel::testing
