/*
 * Checks SequenceRange, the start/step/length arithmetic that turns a sequence position into a
 * storage row, and the sequence views that Document and Sentence hand out over shared storage.
 * Positions may be negative, counting back from the end, and reversing or slicing makes a new
 * range over the same rows instead of copying anything. WordSequence can also index a shared list
 * of rows, and then a range selects positions in that list. Membership tests compare the storage
 * and the row, so equal content in another document never counts as a member.
 */
#include <stdexcept>

#include "document_test_support.hpp"

namespace quorvel {
namespace {

using testing::expect_error;
using testing::make_empty_word;
using testing::make_sentence;
using testing::rows_of;

// Lists the rows a range visits, in position order.
std::vector<std::uint32_t> rows_of_range(const SequenceRange& range) {
    std::vector<std::uint32_t> rows;
    for (std::uint64_t i = 0; i < range.length; ++i) rows.push_back(range.resolve(static_cast<std::int64_t>(i)));
    return rows;
}

TEST(SequenceRangeTest, ResolvesFromBothEnds) {
    // Rows are start + step * position, so {5, 1, 3} visits 5, 6, 7 and -1 resolves to 5 + 1 * 2 =
    // 7. Valid positions run from -length to length - 1, which is why 3 and -4 fail.
    const SequenceRange range{5, 1, 3};
    EXPECT_EQ(range.resolve(0), 5u);
    EXPECT_EQ(range.resolve(-1), 7u);
    EXPECT_EQ(range.resolve(-3), 5u);
    for (const std::int64_t bad : {3, -4, 100, -100}) {
        expect_error<std::out_of_range>([&] { range.resolve(bad); }, "index is outside the sequence");
    }
    const SequenceRange empty;
    expect_error<std::out_of_range>([&] { empty.resolve(0); }, "index is outside the sequence");
    expect_error<std::out_of_range>([&] { empty.resolve(-1); }, "index is outside the sequence");
}

TEST(SequenceRangeTest, ReversesAndSlices) {
    const SequenceRange range{5, 1, 3};
    // Reversing starts at the old last row and negates the step, giving 7, 6, 5; reversing twice
    // gives back the original order.
    EXPECT_EQ(rows_of_range(range.reversed()), (std::vector<std::uint32_t>{7, 6, 5}));
    EXPECT_EQ(rows_of_range(range.reversed().reversed()), (std::vector<std::uint32_t>{5, 6, 7}));
    // Reversing an empty range leaves start and step as they were, since there is no last row to
    // start from.
    const SequenceRange empty = SequenceRange{4, 2, 0}.reversed();
    EXPECT_EQ(empty.start, 4);
    EXPECT_EQ(empty.step, 2);
    EXPECT_EQ(empty.length, 0u);
    // [1:8:2] of rows 9..0 (the reversal of 0..9) gives 8, 6, 4, 2.
    const SequenceRange reversed = SequenceRange{0, 1, 10}.reversed();
    // slice(start, step, length) is given in positions of the range it slices: positions 1, 3, 5,
    // 7 of the rows 9 down to 0 are 8, 6, 4 and 2.
    EXPECT_EQ(rows_of_range(reversed.slice(1, 2, 4)), (std::vector<std::uint32_t>{8, 6, 4, 2}));
    // {0, 3, 4} visits rows 0, 3, 6, 9; slice(3, -2, 2) takes positions 3 and 1, giving 9 and 3.
    EXPECT_EQ(rows_of_range(SequenceRange{0, 3, 4}.slice(3, -2, 2)), (std::vector<std::uint32_t>{9, 3}));
}

// Token and word rows are 0 to 1 for the first sentence and 2 to 4 for the middle one; the middle
// sentence's empty word takes word row 5, and the third sentence is empty.
Document three_sentences() {
    SentenceInput middle = make_sentence({"c", "d", "e"});
    middle.empty_words.push_back(make_empty_word(1, 1));
    return Document("", {make_sentence({"a", "b"}), middle, SentenceInput{}});
}

TEST(ViewSequencesTest, DocumentAndViewsHandOutTheirRows) {
    const Document doc = three_sentences();
    EXPECT_EQ(doc.sentences().size(), 3u);
    EXPECT_EQ(doc.tokens().size(), 5u);
    // Document-level words leave out empty words, so there are five even though word row 5 exists.
    EXPECT_EQ(doc.words().size(), 5u);  // no empty words
    const Sentence middle = doc.sentences().at(1);
    EXPECT_EQ(middle.tokens().range().start, 2);
    EXPECT_EQ(middle.tokens().size(), 3u);
    EXPECT_EQ(rows_of(middle.words()), (std::vector<std::uint32_t>{2, 3, 4}));
    EXPECT_EQ(rows_of(middle.empty_words()), (std::vector<std::uint32_t>{5}));
    EXPECT_EQ(doc.tokens().at(3).words().at(0).index(), 3u);

    const Sentence last = doc.sentences().at(-1);
    EXPECT_EQ(last.tokens().size(), 0u);
    expect_error<std::out_of_range>([&] { last.tokens().at(0); }, "index is outside the sequence");
    expect_error<std::out_of_range>([&] { last.words().at(-1); }, "index is outside the sequence");
    EXPECT_EQ(last.tokens().reversed().size(), 0u);
    // An empty sequence contains nothing, even a token from the same storage.
    EXPECT_FALSE(last.tokens().contains(doc.tokens().at(0)));

    // A default-constructed sequence has no storage and no rows; it has size 0, contains nothing
    // and throws on any index.
    const TokenSequence none;
    EXPECT_EQ(none.size(), 0u);
    EXPECT_FALSE(none.contains(doc.tokens().at(0)));
    expect_error<std::out_of_range>([&] { WordSequence().at(0); }, "index is outside the sequence");
}

TEST(ViewSequencesTest, SlicesAndReversalsStayOnTheStorage) {
    const Document doc = three_sentences();
    const TokenSequence tokens = doc.tokens();
    EXPECT_EQ(tokens.at(-1).text(), "e");
    EXPECT_EQ(tokens.at(-5).text(), "a");
    expect_error<std::out_of_range>([&] { tokens.at(5); }, "index is outside the sequence");
    expect_error<std::out_of_range>([&] { tokens.at(-6); }, "index is outside the sequence");
    const TokenSequence backwards = tokens.reversed();
    EXPECT_EQ(backwards.at(0).text(), "e");
    EXPECT_EQ(backwards.slice(1, 2, 2).at(1).text(), "b");
    EXPECT_EQ(doc.sentences().reversed().at(0).index(), 2u);
    EXPECT_EQ(doc.ents().size(), 0u);
}

TEST(ViewSequencesTest, RangeForWalksWhatAtGives) {
    const Document doc = three_sentences();
    // Forwards, reversed, sliced and empty: a range-for gives at(0), at(1), ... and nothing more.
    const TokenSequence tokens = doc.tokens();
    // The slice(0, 1, 0) entry is an empty sequence, so the range-for must produce nothing for it.
    for (const TokenSequence& sequence : {tokens, tokens.reversed(), tokens.reversed().slice(1, 2, 2), tokens.slice(0, 1, 0)}) {
        std::vector<std::string> walked;
        for (const Token& token : sequence) walked.push_back(token.text());
        std::vector<std::string> indexed;
        for (std::size_t i = 0; i < sequence.size(); ++i) indexed.push_back(sequence.at(static_cast<std::int64_t>(i)).text());
        EXPECT_EQ(walked, indexed);
    }
    std::vector<std::uint32_t> sentences;
    for (const Sentence& sentence : doc.sentences().reversed()) sentences.push_back(sentence.index());
    EXPECT_EQ(sentences, (std::vector<std::uint32_t>{2, 1, 0}));
    const WordSequence words = doc.words();
    // The begin/end pair must be usable as a normal iterator range, yielding exactly size() words.
    EXPECT_EQ(std::vector<Word>(words.begin(), words.end()).size(), words.size());
}

TEST(ViewSequencesTest, MembershipIsByStorageAndRow) {
    const Document doc = three_sentences();
    // twin has the same content as doc but its own storage, which is why its tokens are never
    // members of doc's sequences.
    const Document twin = three_sentences();
    const Sentence middle = doc.sentences().at(1);
    EXPECT_TRUE(middle.tokens().contains(doc.tokens().at(2)));
    EXPECT_FALSE(middle.tokens().contains(doc.tokens().at(1)));
    EXPECT_FALSE(middle.tokens().contains(twin.tokens().at(2)));
    EXPECT_TRUE(doc.sentences().contains(middle));
    // slice(0, 2, 2) covers sentences 0 and 2, skipping the middle one.
    EXPECT_FALSE(doc.sentences().slice(0, 2, 2).contains(middle));
    EXPECT_TRUE(doc.words().contains(Word(doc.storage(), 3, 1)));  // the sentence row plays no part
    // A word with no word row is a root word, which never appears among the document's words.
    EXPECT_FALSE(doc.words().contains(Word(doc.storage(), no_row, 1)));
    // An empty word is in the sentence's all_words but not in the document's words.
    EXPECT_FALSE(doc.words().contains(Word(doc.storage(), 5, no_row)));  // an empty word
    EXPECT_TRUE(middle.all_words().contains(Word(doc.storage(), 5, no_row)));
    EXPECT_FALSE(middle.all_words().contains(Word(twin.storage(), 5, no_row)));
}

TEST(ViewSequencesTest, WordSequenceOverARowList) {
    const Document doc("", {make_sentence({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"})});
    // Positions index this list, so position 0 is word row 9, not row 0.
    const WordSequence words(doc.storage(), std::vector<std::uint32_t>{9, 4, 7});
    EXPECT_EQ(rows_of(words), (std::vector<std::uint32_t>{9, 4, 7}));
    EXPECT_EQ(rows_of(words.slice(1, 1, 2)), (std::vector<std::uint32_t>{4, 7}));
    EXPECT_EQ(rows_of(words.reversed()), (std::vector<std::uint32_t>{7, 4, 9}));
    // Reversing shares the same list object; only the range over it changes.
    EXPECT_EQ(words.reversed().rows().get(), words.rows().get());
    EXPECT_EQ(words.resolve(-1), 7u);
    // Words read from a row list carry no sentence row.
    EXPECT_EQ(words.at(0).sentence_row(), no_row);
    EXPECT_TRUE(words.contains(doc.words().at(4)));
    EXPECT_FALSE(words.contains(doc.words().at(5)));
    // A range reaching past its list fails from the list's bounds check.
    const WordSequence broken(doc.storage(), SequenceRange{0, 1, 5}, words.rows());
    EXPECT_THROW(broken.at(4), std::out_of_range);
    // contains does not throw on the over-long range; it just reports false.
    EXPECT_FALSE(broken.contains(doc.words().at(0)));
}

}  // namespace
}  // namespace quorvel
