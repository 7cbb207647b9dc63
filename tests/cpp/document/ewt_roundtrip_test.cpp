// Builds one document from the English EWT development treebank through the
// input records and checks that CoNLL-U output gives the treebank back.

#include <filesystem>
#include <fstream>

#include "document_test_support.hpp"
#include "treebank_reader.hpp"

namespace quorvel {
namespace {

using testing::read_treebank;
using testing::split;
using testing::Treebank;

const char* const ewt_path = QUORVEL_TEST_DATA_DIR "/en_ewt-ud-dev.conllu";

bool space_after_no(const std::optional<std::string>& misc) {
    if (!misc) return false;
    for (const std::string& item : split(*misc, '|')) {
        if (item == "SpaceAfter=No") return true;
    }
    return false;
}

TEST(EwtRoundTripTest, ConllOutputGivesTheTreebankBack) {
    ASSERT_TRUE(std::filesystem::exists(ewt_path)) << ewt_path;
    const Treebank bank = read_treebank(ewt_path);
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
