// Builds one document from the English EWT development treebank through the
// input records and checks that CoNLL-U output gives the treebank back.

#include <filesystem>
#include <fstream>
#include <sstream>

#include "document_test_support.hpp"

namespace quorvel {
namespace {

const char* const ewt_path = QUORVEL_TEST_DATA_DIR "/en_ewt-ud-dev.conllu";

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

std::optional<std::string> field(const std::string& value) {
    if (value == "_") return std::nullopt;
    return value;
}

std::uint32_t codepoints(const std::string& bytes, std::size_t end) {
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < end; ++i) count += (static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80;
    return count;
}

struct Treebank {
    std::string text;                     // the "# text" values joined by line feeds
    std::vector<SentenceInput> sentences;
    std::vector<std::string> blocks;      // each sentence's lines as in the file
    std::vector<std::string> texts;       // each "# text" value
    std::size_t words = 0;
    std::size_t empty_words = 0;
    std::size_t unplaced_tokens = 0;      // forms not found in the sentence text
};

WordInput read_word(const std::vector<std::string>& columns) {
    WordInput word;
    const std::size_t dot = columns[0].find('.');
    word.id = std::stoi(columns[0].substr(0, dot));
    if (dot != std::string::npos) word.empty_index = std::stoi(columns[0].substr(dot + 1));
    word.text = columns[1];
    word.lemma = field(columns[2]);
    word.upos = field(columns[3]);
    word.xpos = field(columns[4]);
    word.feats = field(columns[5]);
    if (columns[6] != "_") word.head = std::stoi(columns[6]);
    word.deprel = field(columns[7]);
    word.deps = field(columns[8]);
    word.misc = field(columns[9]);
    return word;
}

// A small reader for this test: every column kept, "_" read as no value.
Treebank read_treebank() {
    std::ifstream in(ewt_path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string content = buffer.str();
    Treebank bank;
    std::string block;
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
        int range_end = 0;
        for (const std::string& line : split(lines, '\n')) {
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
            if (word.empty_index) {
                sentence.empty_words.push_back(word);
                ++bank.empty_words;
                continue;
            }
            ++bank.words;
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

        // Token offsets from the raw text, so the sentence text and the token
        // spacing are derived from the document text.
        if (!bank.text.empty()) bank.text += '\n';
        const std::size_t base = bank.text.size();
        bank.text += sentence_text;
        std::size_t cursor = base;
        for (TokenInput& token : sentence.tokens) {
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

bool space_after_no(const std::optional<std::string>& misc) {
    if (!misc) return false;
    for (const std::string& item : split(*misc, '|')) {
        if (item == "SpaceAfter=No") return true;
    }
    return false;
}

TEST(EwtRoundTripTest, ConllOutputGivesTheTreebankBack) {
    ASSERT_TRUE(std::filesystem::exists(ewt_path)) << ewt_path;
    const Treebank bank = read_treebank();
    ASSERT_EQ(bank.blocks.size(), 2001u);
    EXPECT_EQ(bank.unplaced_tokens, 0u);
    const Document doc(bank.text, bank.sentences);

    ASSERT_EQ(doc.sentences().size(), bank.blocks.size());
    EXPECT_EQ(doc.num_words(), bank.words);
    EXPECT_EQ(doc.storage()->words.size(), bank.words + bank.empty_words);
    EXPECT_EQ(bank.empty_words, 4u);

    // Every sentence's lines come back unchanged: comments in their stored order
    // (they hold "# sent_id" and "# text", so no line is generated), range
    // lines, words and empty nodes, "_" for every absent column.
    //
    // Differences the writer defines, none of which this treebank triggers but
    // which the comparison would have to allow:
    //  - an empty node n.k inside a multi-word token's range follows the token's
    //    last word (here: the 4 empty nodes all follow single-word tokens);
    //  - a word with morphemes gets "Morphemes=" in MISC (no word has any);
    //  - tabs and line breaks inside a field become spaces (none occur).
    // Beyond them, the document text has no newline after its last line, while
    // the file ends with one: the document equals the blocks joined by a blank line.
    std::size_t mismatches = 0;
    std::string expected;
    for (std::size_t s = 0; s < bank.blocks.size(); ++s) {
        const Sentence sentence = doc.sentences().at(static_cast<std::int64_t>(s));
        if (sentence.to_conll() != bank.blocks[s] && ++mismatches <= 3) {
            ADD_FAILURE() << "sentence " << s << " differs:\n" << sentence.to_conll() << "\nexpected:\n"
                          << bank.blocks[s];
        }
        // The sentence text was derived from the token offsets.
        if (sentence.text() != bank.texts[s] && ++mismatches <= 3) {
            ADD_FAILURE() << "sentence " << s << " text: " << sentence.text();
        }
        if (s > 0) expected += "\n\n";
        expected += bank.blocks[s];
    }
    EXPECT_EQ(mismatches, 0u);
    const std::string conll = doc.to_conll();
    EXPECT_TRUE(conll == expected) << "document text differs from the joined sentence blocks";

    // Spacing derived from the text agrees with the treebank's SpaceAfter=No.
    std::size_t spacing_errors = 0;
    const TokenSequence tokens = doc.tokens();
    for (std::size_t t = 0; t + 1 < tokens.size(); ++t) {
        const Token token = tokens.at(static_cast<std::int64_t>(t));
        const bool sentence_end = token.sent().index() != tokens.at(static_cast<std::int64_t>(t) + 1).sent().index();
        const std::optional<std::string> misc = token.is_mwt() ? token.misc() : token.words().at(0).misc();
        const std::string want = sentence_end ? "\n" : (space_after_no(misc) ? "" : " ");
        if (token.spaces_after() != want) ++spacing_errors;
        if (!token.is_mwt() && token.words().at(0).start_char() != token.start_char()) ++spacing_errors;
    }
    EXPECT_EQ(spacing_errors, 0u);

    // The output is read back with the conllu package by tests/python/test_conllu_output.py.
    std::filesystem::create_directories(QUORVEL_TEST_FIXTURE_DIR);
    std::ofstream out(QUORVEL_TEST_FIXTURE_DIR "/ewt_roundtrip.conllu", std::ios::binary);
    out << conll << '\n';
    ASSERT_TRUE(out.good());
}

}  // namespace
}  // namespace quorvel
