/*
 * Tests DocumentStorage::add_empty_word and reset_generated_empty_words. An added empty word gets
 * a new row at the end of the word table and joins its sentence's empty_word_rows. A refused word
 * leaves every column, the string pool and those lists as they were. Sentence views list empty
 * words in the order they were added, while all_words merges them with the regular words by ID.
 * reset_generated_empty_words removes rows from reset_point on, and after a build reset_point
 * counts the regular words plus the record's empty words.
 */
#include <stdexcept>

#include "document_test_support.hpp"

namespace quorvel {
namespace {

using testing::expect_error;
using testing::make_empty_word;
using testing::make_sentence;
using testing::make_word;

// Renders each word as "id" or "id.empty_index", so order checks read like CoNLL-U IDs.
std::vector<std::string> ids_of(const WordSequence& words) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const Word word = words.at(static_cast<std::int64_t>(i));
        std::string id = std::to_string(word.id());
        if (word.empty_index()) id += "." + std::to_string(*word.empty_index());
        ids.push_back(id);
    }
    return ids;
}

TEST(EmptyWordsTest, AddChecksSentenceAndRecord) {
    Document doc("", {make_sentence({"a"}), make_sentence({"b"}), make_sentence({"c"})});
    DocumentStorage& storage = *doc.storage();
    // The document has sentences 0 to 2, so 3 is out of range.
    expect_error<std::out_of_range>([&] { storage.add_empty_word(3, make_empty_word(1, 1)); },
                                    "an empty word has an invalid sentence");
    const std::string prefix =
        "an empty word requires a nonnegative ID, positive empty index, and non-empty text; got id=";
    // A word without an empty index shows "none" in the message; text_size is the text's size, 4
    // for "four".
    expect_error<std::invalid_argument>([&] { storage.add_empty_word(0, make_word(2, "four")); },
                                        prefix + "2, empty_index=none, text_size=4");
    expect_error<std::invalid_argument>([&] { storage.add_empty_word(0, make_empty_word(-1, 1, "x")); },
                                        prefix + "-1, empty_index=1, text_size=1");
    expect_error<std::invalid_argument>([&] { storage.add_empty_word(0, make_empty_word(1, 0, "x")); },
                                        prefix + "1, empty_index=0, text_size=1");
    expect_error<std::invalid_argument>([&] { storage.add_empty_word(0, make_empty_word(1, 1, "")); },
                                        prefix + "1, empty_index=1, text_size=0");
    // The four refused words added no rows.
    EXPECT_EQ(storage.words.size(), 3u);
    // The new row is the old row count, 3; ID 0 places the word before the first regular word.
    EXPECT_EQ(storage.add_empty_word(0, make_empty_word(0, 1)), 3u);  // before the first word
    EXPECT_EQ(doc.num_words(), 3u);
}

// Every word column has one cell per row.
void expect_word_columns_even(const DocumentStorage& storage) {
    // The row count comes from words.size(), and each listed column is compared with it.
    const auto& w = storage.words;
    const std::size_t rows = w.size();
    for (const std::size_t size :
         {w.sentence.size(), w.token.size(), w.id.size(), w.empty_index.size(), w.lemma.size(), w.upos.size(),
          w.xpos.size(), w.feats.size(), w.head.size(), w.deprel.size(), w.deps.size(), w.misc.size(),
          w.start_char.size(), w.end_char.size(), w.manual_expansion.size(), w.morphemes.size(), w.coref.size()}) {
        EXPECT_EQ(size, rows);
    }
}

// A refused empty word leaves the storage as it was: a valid one added after it is written exactly as in a
// document that only got the valid one.
TEST(EmptyWordsTest, RefusedWordLeavesTheStorageUnchanged) {
    const auto make_document = [] {
        SentenceInput sentence = make_sentence({"a", "b"});
        sentence.empty_words.push_back(make_empty_word(1, 1, "one"));
        return Document("", {sentence});
    };
    // Fields that every column of the word table gets from.
    const auto filled = [](int id, std::optional<int> empty_index, std::string text) {
        WordInput word = make_word(id, std::move(text));
        word.empty_index = empty_index;
        word.lemma = "lemma";
        word.upos = "PRON";
        word.xpos = "PRP";
        word.feats = "Case=Nom";
        word.head = 2;
        word.deprel = "nsubj";
        word.deps = "2:nsubj";
        word.misc = "Note=yes";
        word.start_char = 0;
        word.end_char = 1;
        word.manual_expansion = true;
        word.morphemes = {"mor", "phemes"};
        return word;
    };
    // 2.1 does not clash with the record's 1.1, so this add succeeds in every fresh document.
    const WordInput valid = filled(2, 1, "two");
    Document reference = make_document();
    reference.storage()->add_empty_word(0, valid);
    // CoNLL output after only the valid add; each case must reproduce it exactly.
    const std::string expected = reference.to_conll();

    struct Case {
        std::uint32_t sentence;
        WordInput word;
        std::string message;
    };
    const std::string detail =
        "an empty word requires a nonnegative ID, positive empty index, and non-empty text; got id=";
    WordInput headless = filled(1, 2, "new");
    // An otherwise valid new ID 1.2 whose head is absent_int32, refused with that value in the
    // message.
    headless.head = absent_int32;
    const std::vector<Case> cases = {
        {1, filled(1, 2, "new"), "an empty word has an invalid sentence"},
        {0, filled(-1, 1, "new"), detail + "-1, empty_index=1, text_size=3"},
        {0, filled(1, std::nullopt, "new"), detail + "1, empty_index=none, text_size=3"},
        {0, filled(1, 0, "new"), detail + "1, empty_index=0, text_size=3"},
        {0, filled(1, 2, ""), detail + "1, empty_index=2, text_size=0"},
        {0, filled(1, 1, "new"), "an empty word ID is duplicated within a sentence"},
        {0, headless, "a word head cannot be -2147483648"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Document doc = make_document();
        DocumentStorage& storage = *doc.storage();
        const std::size_t rows = storage.words.size();
        const std::size_t strings = storage.pool.size();
        const auto add = [&] { storage.add_empty_word(c.sentence, c.word); };
        // Only the bad-sentence case throws out_of_range; all others throw invalid_argument.
        EXPECT_EQ(c.sentence == 0 ? testing::error_text<std::invalid_argument>(add)
                                  : testing::error_text<std::out_of_range>(add),
                  c.message);
        expect_word_columns_even(storage);
        EXPECT_EQ(storage.words.size(), rows);
        EXPECT_EQ(storage.pool.size(), strings);
        // The record's empty word is still the sentence's only one.
        EXPECT_EQ(storage.sentences.empty_word_rows[0].size(), 1u);
        // The valid word takes the row the refused one would have had.
        EXPECT_EQ(storage.add_empty_word(0, valid), rows);
        EXPECT_EQ(doc.to_conll(), expected);
    }
}

TEST(EmptyWordsTest, DuplicatesAreCheckedPerSentence) {
    Document doc("", {make_sentence({"a", "b", "c"}), make_sentence({"d", "e", "f"})});
    DocumentStorage& storage = *doc.storage();
    // Only the pair of ID and empty index must be unique, and only within one sentence.
    storage.add_empty_word(0, make_empty_word(3, 1));
    expect_error<std::invalid_argument>([&] { storage.add_empty_word(0, make_empty_word(3, 1)); },
                                        "an empty word ID is duplicated within a sentence");
    // The same 3.1 in sentence 1 is allowed, and so is 3.2 in sentence 0.
    storage.add_empty_word(1, make_empty_word(3, 1));
    storage.add_empty_word(0, make_empty_word(3, 2));
    // Six regular words plus three empty ones.
    EXPECT_EQ(storage.words.size(), 9u);
}

TEST(EmptyWordsTest, StoresTheRecordWithoutInheriting) {
    Document doc("abc", {make_sentence({"a"})});
    WordInput word = make_empty_word(1, 1, "zero");
    word.upos = "PRON";
    word.head = 1;
    word.start_char = 1;
    word.morphemes = {"ze", "ro"};
    // Text, fields, offsets and morphemes come only from the record.
    const std::uint32_t row = doc.storage()->add_empty_word(0, word);
    const Word empty(doc.storage(), row);
    EXPECT_EQ(empty.text(), "zero");
    EXPECT_EQ(empty.upos(), std::optional<std::string>("PRON"));
    EXPECT_EQ(empty.head(), 1);
    EXPECT_EQ(empty.start_char(), 1u);
    // There is no token to inherit from, so the missing end stays missing.
    EXPECT_EQ(empty.end_char(), std::nullopt);
    EXPECT_EQ(empty.morphemes(), word.morphemes);
    // An empty word belongs to no token, so it has no parent and its token column holds no_row.
    EXPECT_EQ(empty.parent(), std::nullopt);
    EXPECT_EQ(empty.sent().index(), 0u);
    EXPECT_EQ(doc.storage()->words.token[row], no_row);
}

TEST(EmptyWordsTest, ListedInAdditionAndInWordOrder) {
    SentenceInput sentence = make_sentence({"a", "b", "c", "d", "e"});
    sentence.empty_words.push_back(make_empty_word(5, 1));
    Document doc("", {sentence});
    doc.storage()->add_empty_word(0, make_empty_word(2, 1));
    doc.storage()->add_empty_word(0, make_empty_word(2, 0 + 3));
    doc.storage()->add_empty_word(0, make_empty_word(0, 1));
    const Sentence s = doc.sentences().at(0);
    // empty_words() follows addition order: the record's 5.1 first, then the three added words.
    EXPECT_EQ(ids_of(s.empty_words()), (std::vector<std::string>{"5.1", "2.1", "2.3", "0.1"}));
    // all_words() sorts by ID and then by empty index, with an empty word after the regular word
    // of the same ID: 0.1 comes before 1, and 2.3 after 2.1.
    EXPECT_EQ(ids_of(s.all_words()),
              (std::vector<std::string>{"0.1", "1", "2", "2.1", "2.3", "3", "4", "5", "5.1"}));
    EXPECT_EQ(s.words().size(), 5u);
}

TEST(EmptyWordsTest, AllWordsIsStableForEqualIds) {
    SentenceInput sentence;
    // Rows: "a" is 0 (ID 1), "b" is 1 (ID 2), "again" is 2 (ID 1 again), and empty word 1.1 is 3.
    sentence.tokens.push_back(testing::make_mwt(1, "ab", {"a", "b"}));
    sentence.tokens.push_back(testing::make_token(1, "again"));
    sentence.empty_words.push_back(make_empty_word(1, 1));
    const Document doc("", {sentence});
    const auto rows = testing::rows_of(doc.sentences().at(0).all_words());
    // The two ID 1 rows keep storage order, 0 then 2, followed by 1.1 and then ID 2 at row 1.
    EXPECT_EQ(rows, (std::vector<std::uint32_t>{0, 2, 3, 1}));
}

TEST(EmptyWordsTest, ResetDropsOnlyGeneratedWords) {
    SentenceInput first = make_sentence({"a", "b", "c"});
    first.empty_words = {make_empty_word(3, 1), make_empty_word(1, 1)};
    SentenceInput second = make_sentence({"d"});
    second.empty_words = {make_empty_word(1, 1)};
    Document doc("", {first, second});
    DocumentStorage& storage = *doc.storage();
    // 4 regular words plus 3 record empty words make 7, so the record's empty words sit below
    // reset_point and survive resets.
    EXPECT_EQ(storage.reset_point, 7u);
    const auto before = storage.sentences.empty_word_rows;
    // Nothing was added since the build, so the reset changes nothing.
    storage.reset_generated_empty_words();
    EXPECT_EQ(storage.words.size(), 7u);
    EXPECT_EQ(storage.sentences.empty_word_rows, before);

    doc.set_coref({});
    // These two words land in rows 7 and 8.
    storage.add_empty_word(1, make_empty_word(0, 1));
    storage.add_empty_word(0, make_empty_word(2, 1));
    // The chain names the added 2.1 in sentence 0, which the reset will remove.
    doc.set_coref({CorefChain(0, {CorefMention(0, {2, 1}, {2, 1})}, "", std::nullopt)});
    const std::weak_ptr<const CorefChain> chain = doc.coref().front();
    // Rows 7 and 8 go and the coref column is cut to 7 rows too, while the chain list itself is
    // left alone.
    storage.reset_generated_empty_words();
    EXPECT_EQ(storage.words.size(), 7u);
    EXPECT_EQ(storage.sentences.empty_word_rows, before);
    EXPECT_EQ(storage.words.coref.size(), 7u);
    EXPECT_FALSE(chain.expired());  // the chains column is untouched
    EXPECT_EQ(doc.num_words(), 4u);
    storage.add_empty_word(0, make_empty_word(2, 1));  // may be added again
}

}  // namespace
}  // namespace quorvel
