/*
 * Tests how a Document is built from SentenceInput records. Each record's tokens and words go into
 * shared column storage, and a record that breaks a rule fails with invalid_argument naming the
 * first rule it breaks. Sentence text and token spacing come from the document text when tokens
 * carry code point offsets, and from the records otherwise. The file also covers
 * DocumentStorage::replace, which swaps in new sentences while keeping the text and language and
 * dropping coreference chains and empty words. A replace that fails on a record leaves the storage
 * as it was.
 */
#include <stdexcept>

#include "document_test_support.hpp"

namespace quorvel {
namespace {

using testing::expect_error;
using testing::make_empty_word;
using testing::make_sentence;
using testing::make_token;
using testing::make_token_at;
using testing::make_word;

TEST(DocumentBuildTest, EmptyInput) {
    // No sentences means no words and no entities, even though the text is not empty.
    const Document doc("some text", {});
    EXPECT_EQ(doc.sentences().size(), 0u);
    EXPECT_EQ(doc.storage()->regular_word_count, 0u);
    EXPECT_EQ(doc.ents().size(), 0u);
}

TEST(DocumentBuildTest, SentenceWithoutTokens) {
    // Sentences without tokens are still stored and counted.
    const Document doc("", {SentenceInput{}, SentenceInput{}});
    const DocumentStorage& storage = *doc.storage();
    ASSERT_EQ(doc.sentences().size(), 2u);
    // With no tokens and no given text the sentence text stays absent and reads back as the empty
    // string.
    EXPECT_EQ(storage.sentences.text[0], absent_id);
    EXPECT_EQ(doc.sentences().at(0).text(), "");
    // A missing sent_id defaults to the sentence's index as a string.
    EXPECT_EQ(doc.sentences().at(0).sent_id(), std::optional<std::string>("0"));
    EXPECT_EQ(doc.sentences().at(1).sent_id(), std::optional<std::string>("1"));
    // Prefix columns hold one entry more than the sentence count; entry i is where sentence i
    // starts, so two tokenless sentences give {0, 0, 0}.
    EXPECT_EQ(storage.sentences.token_prefix, (std::vector<std::uint32_t>{0, 0, 0}));
    EXPECT_EQ(storage.sentences.word_prefix, (std::vector<std::uint32_t>{0, 0, 0}));
    // Each sentence still gets its own list of empty word rows.
    EXPECT_EQ(storage.sentences.empty_word_rows.size(), 2u);
}

TEST(DocumentBuildTest, TokensGetExactlyTheirRecordedWords) {
    SentenceInput sentence;
    // A token whose record lists no words.
    TokenInput bare;
    bare.id_start = 1;
    bare.id_end = 1;
    bare.text = "bare";
    sentence.tokens.push_back(bare);
    TokenInput odd;
    odd.id_start = 1;
    odd.id_end = 1;
    odd.text = "odd";
    // Word IDs 5, 2 and 9 lie outside the token's range 1 to 1 and out of order, and the build
    // accepts them as recorded.
    odd.words = {make_word(5, "five"), make_word(2, "two"), make_word(9, "nine")};
    sentence.tokens.push_back(odd);
    const Document doc("", {sentence});
    const Token first = doc.tokens().at(0);
    const Token second = doc.tokens().at(1);
    EXPECT_EQ(first.words().size(), 0u);
    // A wordless token's word range is empty: first_word equals word_end.
    EXPECT_EQ(doc.storage()->tokens.first_word[0], doc.storage()->tokens.word_end[0]);
    ASSERT_EQ(second.words().size(), 3u);
    EXPECT_EQ(second.words().at(0).id(), 5);
    EXPECT_EQ(second.words().at(1).id(), 2);
    EXPECT_EQ(second.words().at(2).id(), 9);
    EXPECT_EQ(second.id_range(), std::make_pair(1, 1));
}

TEST(DocumentBuildTest, OnlyASingleWordInheritsTokenOffsets) {
    SentenceInput sentence;
    sentence.tokens.push_back(make_token_at(1, "hello", 0, 5));
    TokenInput mwt = testing::make_mwt(2, "world", {"wor", "ld"});
    mwt.start_char = 6;
    mwt.end_char = 11;
    sentence.tokens.push_back(mwt);
    TokenInput partial = make_token_at(4, "x", 12, 13);
    // Only this word's end is recorded; its start is missing.
    partial.words[0].end_char = 99;
    sentence.tokens.push_back(partial);
    const Document doc("hello world x", {sentence});
    const WordSequence words = doc.words();
    // The single word of "hello" takes the token's offsets 0 and 5.
    EXPECT_EQ(words.at(0).start_char(), 0u);
    EXPECT_EQ(words.at(0).end_char(), 5u);
    // Words of the multi-word token get no offsets from it.
    EXPECT_EQ(words.at(1).start_char(), std::nullopt);
    EXPECT_EQ(words.at(2).end_char(), std::nullopt);
    // A single word fills only its missing offsets from the token: the start becomes 12, while its
    // own end 99 is kept.
    EXPECT_EQ(words.at(3).start_char(), 12u);
    EXPECT_EQ(words.at(3).end_char(), 99u);
}

TEST(DocumentBuildTest, RejectsInvalidRecords) {
    struct Case {
        const char* name;
        SentenceInput sentence;
        std::string message;
    };
    // Each case breaks one rule in a sentence built by make_sentence, and the message names the
    // rule that fails.
    std::vector<Case> cases;
    {
        SentenceInput s = make_sentence({"a"});
        s.tokens[0].id_start = 0;
        cases.push_back({"id start below 1", s, "a token has an invalid ID range"});
    }
    {
        SentenceInput s = make_sentence({"a"});
        s.tokens[0].id_start = 3;
        s.tokens[0].id_end = 2;
        cases.push_back({"id end below id start", s, "a token has an invalid ID range"});
    }
    {
        SentenceInput s = make_sentence({"a"});
        s.tokens[0].text.clear();
        cases.push_back({"empty token text", s, "a token must have non-empty text"});
    }
    {
        SentenceInput s = make_sentence({"a"});
        s.tokens[0].words[0].id = 0;
        cases.push_back({"word id 0", s, "a word must have a positive ID and non-empty text"});
    }
    {
        SentenceInput s = make_sentence({"a"});
        // A word inside a token must not have an empty index; this shares the message of the ID
        // and text checks.
        s.tokens[0].words[0].empty_index = 0;
        cases.push_back({"word with an empty index", s, "a word must have a positive ID and non-empty text"});
    }
    {
        SentenceInput s = make_sentence({"a"});
        s.tokens[0].words[0].text.clear();
        cases.push_back({"empty word text", s, "a word must have a positive ID and non-empty text"});
    }
    {
        // Token checks come before the empty words, whatever their order in the record.
        SentenceInput s = make_sentence({"a", "b"});
        // This empty word lacks an empty index, an error of its own, yet the token error is the
        // one reported.
        s.empty_words.push_back(make_word(1, "no index"));
        s.tokens[1].text.clear();
        cases.push_back({"token error before empty word error", s, "a token must have non-empty text"});
    }
    {
        SentenceInput s = make_sentence({"a"});
        // The same ID 1.1 twice in one sentence.
        s.empty_words.push_back(make_empty_word(1, 1));
        s.empty_words.push_back(make_empty_word(1, 1));
        cases.push_back({"duplicate empty word", s, "an empty word ID is duplicated within a sentence"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every record failure throws invalid_argument from the constructor.
        expect_error<std::invalid_argument>([&] { Document doc("", {c.sentence}); }, c.message);
    }
}

TEST(DocumentBuildTest, SentenceTextAndSpacingFromOffsets) {
    SentenceInput sentence;
    // Offsets are code point positions in the document text.
    sentence.tokens.push_back(make_token_at(1, "ab", 0, 2));
    sentence.tokens.push_back(make_token_at(2, "cdefg", 3, 8));
    const Document doc("ab cdefg", {sentence});
    const Sentence s = doc.sentences().at(0);
    // The text runs from the first token's start to the last token's end, code points 0 to 8.
    EXPECT_EQ(s.text(), "ab cdefg");
    EXPECT_EQ(doc.tokens().at(0).spaces_before(), "");
    // The gap from 2 to 3 becomes the first token's spaces_after; the last token ends at the end
    // of the text, so it gets nothing.
    EXPECT_EQ(doc.tokens().at(0).spaces_after(), " ");
    EXPECT_EQ(doc.tokens().at(1).spaces_after(), "");

    // The text decides whatever the records said: a token the next one touches has nothing after it; only
    // a next token that starts before the end leaves the record's spacing.
    SentenceInput touching;
    touching.tokens.push_back(make_token_at(1, "ab", 0, 2));
    touching.tokens.push_back(make_token_at(2, "cd", 2, 4));
    touching.tokens.push_back(make_token_at(3, "d", 3, 4));
    // Every record asks for one space, so any empty result comes from the text.
    for (TokenInput& token : touching.tokens) token.spaces_after = " ";
    const Document glued("abcd", {touching});
    // Token 0 ends at 2 where token 1 starts, so it gets nothing. Token 1 ends at 4 but token 2
    // starts at 3, so its recorded space stays. Token 2 ends at the end of the text.
    EXPECT_EQ(glued.tokens().at(0).spaces_after(), "");
    EXPECT_EQ(glued.tokens().at(1).spaces_after(), " ");
    EXPECT_EQ(glued.tokens().at(2).spaces_after(), "");
}

TEST(DocumentBuildTest, SentenceTextFromTokensWithoutOffsets) {
    // These tokens carry no offsets, so the sentence text is built from the records.
    SentenceInput sentence = make_sentence({"ab", "cdefg"});
    for (auto& token : sentence.tokens) token.spaces_after = " ";
    const Document doc("", {sentence});
    // Gaps come from the later token's spaces_before; only the last spaces_after counts.
    EXPECT_EQ(doc.sentences().at(0).text(), "abcdefg ");
    // Building the text leaves the stored spaces_after as it was.
    EXPECT_EQ(doc.tokens().at(0).spaces_after(), " ");

    SentenceInput spaced = make_sentence({"New", "York"});
    spaced.tokens[1].spaces_before = "  ";
    // "New", the two spaces before "York", then "York"; the last token has no spaces_after.
    EXPECT_EQ(Document("", {spaced}).sentences().at(0).text(), "New  York");
}

TEST(DocumentBuildTest, RecordTextWinsOverOffsets) {
    SentenceInput sentence;
    sentence.tokens.push_back(make_token_at(1, "ab", 0, 2));
    // A given sentence text is used even though the offsets could supply "ab".
    sentence.text = "given";
    EXPECT_EQ(Document("ab", {sentence}).sentences().at(0).text(), "given");
    // An empty text set here still counts as given.
    sentence.text = "";
    const Document doc("ab", {sentence});
    EXPECT_EQ(doc.storage()->sentences.text[0], 0u);  // a present empty text
}

TEST(DocumentBuildTest, SpacingCrossesSentencesAndRunsToTheEnd) {
    // "Hi there.\n Next one  "
    const std::string text = "Hi there.\n Next one  ";
    SentenceInput first;
    first.tokens.push_back(make_token_at(1, "Hi", 0, 2));
    first.tokens.push_back(make_token_at(2, "there.", 3, 9));
    SentenceInput second;
    second.tokens.push_back(make_token_at(1, "Next", 11, 15));
    // "one" has no offsets, so its recorded spacing is kept and it gives no start to the token
    // before it.
    TokenInput last = make_token(2, "one");
    last.spaces_after = "kept";
    second.tokens.push_back(last);
    const Document doc(text, {first, second});
    const TokenSequence tokens = doc.tokens();
    // The gap from "there." (ending at 9) to "Next" (starting at 11) crosses the sentence break
    // and goes to the earlier token's spaces_after.
    EXPECT_EQ(tokens.at(1).spaces_after(), "\n ");
    // The next token has no start: the gap runs to the end of the text.
    EXPECT_EQ(tokens.at(2).spaces_after(), " one  ");
    EXPECT_EQ(tokens.at(3).spaces_after(), "kept");
    // The first token of a later sentence gets no spaces_before, because the gap stays with the
    // previous token.
    EXPECT_EQ(tokens.at(2).spaces_before(), "");

    SentenceInput leading;
    // Text before the first token of the document becomes its spaces_before.
    leading.tokens.push_back(make_token_at(1, "x", 2, 3));
    EXPECT_EQ(Document("  x", {leading}).tokens().at(0).spaces_before(), "  ");
}

TEST(DocumentBuildTest, NextTokenBeyondTheTextFailsTheSpacingStep) {
    SentenceInput sentence;
    sentence.tokens.push_back(make_token_at(1, "ab", 0, 2));
    // The second token starts at 10, while the text has only 5 code points.
    sentence.tokens.push_back(make_token_at(2, "cd", 10, 12));
    // The gap after "ab" runs from 2 to the next start, 10, and that slice of the text fails with
    // out_of_range.
    expect_error<std::out_of_range>([&] { Document doc("ab cd", {sentence}); },
                                    "code point slice is outside the document");
}

TEST(DocumentBuildTest, StoresEveryField) {
    // Every optional field is set so that each can be read back through the views.
    SentenceInput sentence;
    sentence.sent_id = "s1";
    sentence.speaker = "Ann";
    sentence.doc_id = "d7";
    sentence.sentiment = 2;
    sentence.comments = {"# a comment", "# another"};
    TokenInput token = make_token(1, "Paris");
    token.misc = "SpaceAfter=No";
    token.ner = "S-LOC";
    token.multi_ner = {"S-LOC", "S-GPE"};
    token.manual_expansion = true;
    WordInput& word = token.words[0];
    word.lemma = "Paris";
    word.upos = "PROPN";
    word.xpos = "NNP";
    word.feats = "Number=Sing";
    word.head = 0;
    word.deprel = "root";
    word.deps = "0:root";
    word.misc = "X=1";
    word.manual_expansion = false;
    word.morphemes = {"Par", "is"};
    sentence.tokens.push_back(token);
    const Document doc("", {sentence});
    const Sentence s = doc.sentences().at(0);
    EXPECT_EQ(s.sent_id(), std::optional<std::string>("s1"));
    EXPECT_EQ(s.speaker(), std::optional<std::string>("Ann"));
    EXPECT_EQ(s.doc_id(), std::optional<std::string>("d7"));
    EXPECT_EQ(s.sentiment(), 2);
    EXPECT_EQ(s.comments(), sentence.comments);
    // No constituency was recorded, so it reads as absent.
    EXPECT_EQ(s.constituency(), std::nullopt);
    const Token t = doc.tokens().at(0);
    EXPECT_EQ(t.misc(), std::optional<std::string>("SpaceAfter=No"));
    EXPECT_EQ(t.ner(), std::optional<std::string>("S-LOC"));
    EXPECT_EQ(t.multi_ner(), token.multi_ner);
    EXPECT_EQ(t.manual_expansion(), true);
    const Word w = doc.words().at(0);
    EXPECT_EQ(w.lemma(), std::optional<std::string>("Paris"));
    EXPECT_EQ(w.upos(), std::optional<std::string>("PROPN"));
    EXPECT_EQ(w.xpos(), std::optional<std::string>("NNP"));
    EXPECT_EQ(w.feats(), std::optional<std::string>("Number=Sing"));
    EXPECT_EQ(w.head(), 0);
    EXPECT_EQ(w.deprel(), std::optional<std::string>("root"));
    EXPECT_EQ(w.deps(), std::optional<std::string>("0:root"));
    EXPECT_EQ(w.misc(), std::optional<std::string>("X=1"));
    EXPECT_EQ(w.manual_expansion(), false);
    EXPECT_EQ(w.morphemes(), word.morphemes);
    // The single S-LOC tag yields one entity.
    EXPECT_EQ(doc.ents().size(), 1u);
}

TEST(DocumentBuildTest, ReplaceKeepsTextAndLanguageOnly) {
    const Document doc("ab cd", {make_sentence({"ab", "cd"})});
    // set_lang works on a const handle because the storage it changes is shared.
    doc.set_lang(std::string("en"));
    DocumentStorage& storage = *doc.storage();
    // An empty word and a chain are added so the test can show that replace drops both.
    storage.add_empty_word(0, make_empty_word(1, 1));
    doc.set_coref({CorefChain(0, {CorefMention(0, {0, std::nullopt}, {1, std::nullopt})}, "ab", 0)});
    ASSERT_EQ(doc.coref().size(), 1u);

    SentenceInput replacement;
    replacement.tokens.push_back(make_token_at(1, "abcd", 0, 5));
    storage.replace({replacement});
    EXPECT_EQ(doc.text(), "ab cd");
    EXPECT_EQ(doc.lang(), std::optional<std::string>("en"));
    EXPECT_TRUE(doc.coref().empty());
    EXPECT_EQ(doc.num_words(), 1u);
    EXPECT_EQ(storage.words.size(), 1u);
    // reset_point follows the rebuilt word table of one word and no empty words.
    EXPECT_EQ(storage.reset_point, 1u);
    EXPECT_EQ(doc.sentences().at(0).empty_words().size(), 0u);
    EXPECT_EQ(doc.words().at(0).text(), "abcd");
    EXPECT_TRUE(doc.words().at(0).coref_chains().empty());
}

TEST(DocumentBuildTest, FailedReplaceChangesNothing) {
    Document doc("", {make_sentence({"a", "b"})});
    // The chain covers both words, [0, 2), so the test can see whether attachments survive.
    doc.set_coref({CorefChain(0, {CorefMention(0, {0, std::nullopt}, {2, std::nullopt})}, "a b", std::nullopt)});
    SentenceInput bad = make_sentence({"x"});
    bad.tokens[0].text.clear();
    // The pool size is recorded to show that the failed replace leaves no strings behind.
    const auto pool_size = doc.storage()->pool.size();
    // The first sentence is valid; the failure in the second must leave no trace of the first
    // either.
    expect_error<std::invalid_argument>([&] { doc.storage()->replace({make_sentence({"y"}), bad}); },
                                        "a token must have non-empty text");
    EXPECT_EQ(doc.storage()->pool.size(), pool_size);
    EXPECT_EQ(doc.num_words(), 2u);
    EXPECT_EQ(doc.words().at(1).text(), "b");
    EXPECT_EQ(doc.coref().size(), 1u);
    EXPECT_EQ(doc.words().at(1).coref_chains().size(), 1u);
}

}  // namespace
}  // namespace quorvel
