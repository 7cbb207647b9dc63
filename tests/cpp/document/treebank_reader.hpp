/*
 * Turns a CoNLL-U file into document input records. The file is first cut into
 * blank-line-separated blocks. Each block is then parsed line by line: comments are stored, range
 * lines become multi-word tokens, numbered words join the open range or get a token of their own,
 * and "n.k" lines become empty words. Each sentence's "# text" is appended to one shared text,
 * where token forms are located to set codepoint offsets. The counters and the saved blocks and
 * texts let tests compare the built document with the file.
 */
#pragma once
// A small CoNLL-U reader for tests and benchmarks: turns a treebank file into
// the document's input records, one SentenceInput per sentence.

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "quorvel/document.hpp"

namespace quorvel::testing {

// Keeps empty parts: "a||b" gives "a", "", "b", a trailing separator adds a final "", and an empty
// text gives one empty part.
inline std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// Only "_" maps to no value; every other string, including an empty one, is kept.
inline std::optional<std::string> field(const std::string& value) {
    if (value == "_") return std::nullopt;
    return value;
}

// Counts the code points in the first `end` bytes by skipping UTF-8 continuation bytes (10xxxxxx),
// so the two-byte "é" counts once; offsets are therefore code points, not bytes.
inline std::uint32_t codepoints(const std::string& bytes, std::size_t end) {
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < end; ++i) count += (static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80;
    return count;
}

struct Treebank {
    std::string text;                     // the "# text" values joined by line feeds
    std::vector<SentenceInput> sentences;
    std::vector<std::string> blocks;      // each sentence's lines as in the file
    std::vector<std::string> texts;       // each "# text" value
    // Regular words only; empty nodes are counted separately.
    std::size_t words = 0;
    std::size_t empty_words = 0;
    std::size_t unplaced_tokens = 0;      // forms not found in the sentence text
};

// The id column is "n" or "n.k"; the part after the dot becomes `empty_index`. `stoi` throws on a
// non-numeric id or head, and a line needs all ten columns because `columns[9]` is read.
inline WordInput read_word(const std::vector<std::string>& columns) {
    WordInput word;
    const std::size_t dot = columns[0].find('.');
    word.id = std::stoi(columns[0].substr(0, dot));
    if (dot != std::string::npos) word.empty_index = std::stoi(columns[0].substr(dot + 1));
    word.text = columns[1];
    word.lemma = field(columns[2]);
    word.upos = field(columns[3]);
    word.xpos = field(columns[4]);
    word.feats = field(columns[5]);
    // A "_" head leaves `head` unset instead of being parsed.
    if (columns[6] != "_") word.head = std::stoi(columns[6]);
    word.deprel = field(columns[7]);
    word.deps = field(columns[8]);
    word.misc = field(columns[9]);
    return word;
}

// Every column is kept and "_" is read as no value. Token offsets are found in
// the raw "# text" values, so sentence texts and token spacing are derived
// from the document text when the document is built.
inline Treebank read_treebank(const std::string& path) {
    // Binary mode reads the bytes unchanged, so the saved blocks match the file exactly.
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string content = buffer.str();
    Treebank bank;
    std::string block;
    // Non-empty lines build the current block, and a blank line closes it. Repeated blank lines
    // add nothing, and a last block with no blank line after it is kept below.
    for (const std::string& raw : split(content, '\n')) {
        if (!raw.empty()) {
            block += block.empty() ? raw : "\n" + raw;
            continue;
        }
        if (block.empty()) continue;
        bank.blocks.push_back(block);
        block.clear();
    }
    if (!block.empty()) bank.blocks.push_back(block);

    for (const std::string& lines : bank.blocks) {
        SentenceInput sentence;
        std::string sentence_text;
        // The last word id covered by the latest range line; 0 at each sentence start means no
        // range is open.
        int range_end = 0;
        for (const std::string& line : split(lines, '\n')) {
            // Blocks hold only non-empty lines, so `line[0]` exists. `rfind(prefix, 0) == 0` tests
            // whether the line starts with the prefix.
            if (line[0] == '#') {
                sentence.comments.push_back(line);
                if (line.rfind("# sent_id = ", 0) == 0) sentence.sent_id = line.substr(12);
                if (line.rfind("# text = ", 0) == 0) sentence_text = line.substr(9);
                continue;
            }
            const std::vector<std::string> columns = split(line, '\t');
            const std::string& id = columns[0];
            const std::size_t dash = id.find('-');
            if (dash != std::string::npos) {
                TokenInput token;
                token.id_start = std::stoi(id.substr(0, dash));
                token.id_end = std::stoi(id.substr(dash + 1));
                token.text = columns[1];
                token.misc = field(columns[9]);
                range_end = token.id_end;
                sentence.tokens.push_back(token);
                continue;
            }
            WordInput word = read_word(columns);
            // Empty nodes are kept apart from the tokens and are not counted as words.
            if (word.empty_index) {
                sentence.empty_words.push_back(word);
                ++bank.empty_words;
                continue;
            }
            ++bank.words;
            // A word inside the open range belongs to the range token, which is still the last
            // token pushed.
            if (word.id <= range_end) {
                sentence.tokens.back().words.push_back(word);
                continue;
            }
            TokenInput token;
            token.id_start = token.id_end = word.id;
            token.text = word.text;
            token.words.push_back(word);
            sentence.tokens.push_back(token);
        }

        // Sentences are joined by one line feed, and `base` is where this sentence starts, so
        // offsets are relative to the whole text.
        if (!bank.text.empty()) bank.text += '\n';
        const std::size_t base = bank.text.size();
        bank.text += sentence_text;
        std::size_t cursor = base;
        for (TokenInput& token : sentence.tokens) {
            // A form counts as placed only if it is the next thing after the cursor, past spaces
            // alone. With "a b" and the cursor at 1, "b" found at 2 is also the first non-space,
            // giving offsets 2–3. An unplaced token keeps no offsets and leaves the cursor where
            // it was.
            const std::size_t found = bank.text.find(token.text, cursor);
            if (found == std::string::npos ||
                bank.text.find_first_not_of(' ', cursor) != found) {
                ++bank.unplaced_tokens;
                continue;
            }
            token.start_char = codepoints(bank.text, found);
            token.end_char = codepoints(bank.text, found + token.text.size());
            cursor = found + token.text.size();
        }
        bank.texts.push_back(sentence_text);
        bank.sentences.push_back(std::move(sentence));
    }
    return bank;
}

}  // namespace quorvel::testing
