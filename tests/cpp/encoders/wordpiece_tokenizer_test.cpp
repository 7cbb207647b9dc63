/*
 * These tests check WordPieceTokenizer against a hand-built vocabulary and against recorded
 * library output for EWT words and sentences. The small() helper builds a tokenizer from
 * kVocabulary, word_ids() encodes one word unframed so the result is just its pieces, and id()
 * turns a token back into its index, which is its id. The cases cover construction refusals,
 * framing with special ids, greedy longest-match pieces, the case and accent flags, per-piece
 * length limits, invalid UTF-8 offsets, and moves with their cache. The library comparisons allow
 * one difference, in words that hold ASCII symbols outside general category P.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/expect_error.hpp"
#include "quorvel/encoders.hpp"
#include "subword_fixture.hpp"

namespace quorvel {
namespace {

using Ids = std::vector<std::int64_t>;
using testing::expect_error;

// A token's id is its index here, so "[CLS]" is 2 and "[SEP]" is 3; reordering the list changes
// every expected id.
const std::vector<std::string> kVocabulary = {
    "[PAD]", "[UNK]", "[CLS]", "[SEP]", "-", "un", "##aff", "##able", "aff", "able", "cafe", "café", "Café",
    ",", "a", "##b", "b", "##$", "$", "中", "文", "unaffable", "x", "##x", "##a", "ab"};

// A missing token is reported as a test failure and gives -1, so the expectation that uses it
// fails instead of the test crashing.
std::int64_t id(const std::string& token) {
    for (std::size_t i = 0; i < kVocabulary.size(); ++i) {
        if (kVocabulary[i] == token) return static_cast<std::int64_t>(i);
    }
    ADD_FAILURE() << "no token " << token;
    return -1;
}

// Defaults are lowercasing, accent stripping and a limit of 100 characters per piece; the
// vocabulary is taken by value so a test can pass a changed copy.
WordPieceTokenizer small(bool lowercase = true, bool strip_accents = true, std::size_t limit = 100,
                         std::vector<std::string> vocabulary = kVocabulary) {
    return WordPieceTokenizer(std::move(vocabulary), lowercase, strip_accents, "[UNK]", "[CLS]", "[SEP]", "##",
                              limit);
}

Ids word_ids(const WordPieceTokenizer& tokenizer, const std::string& word) {
    return tokenizer.encode({word}, false).input_ids;
}

// The empty vocabulary is reported even when the limit is 0, so emptiness is checked before the
// limit; a zero limit with a full vocabulary gets the limit message instead.
TEST(WordPieceTokenizerTest, ConstructionRefusals) {
    struct Case {
        std::vector<std::string> vocabulary;
        std::string unknown;
        std::size_t limit;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{}, "[UNK]", 100, "WordPiece vocabulary cannot be empty"},
        {{}, "[UNK]", 0, "WordPiece vocabulary cannot be empty"},
        {{"[UNK]", "[CLS]", "[SEP]"}, "[UNK]", 0, "max_input_characters_per_word must be positive"},
        {{"[UNK]", "a", "[CLS]", "a", "[SEP]"}, "[UNK]", 100, "WordPiece vocabulary contains duplicate token: a"},
        {{"[CLS]", "[SEP]"}, "[UNK]", 100, "WordPiece vocabulary is missing required token: [UNK]"},
        {{"[UNK]", "[SEP]"}, "[UNK]", 100, "WordPiece vocabulary is missing required token: [CLS]"},
        {{"[UNK]", "[CLS]"}, "[UNK]", 100, "WordPiece vocabulary is missing required token: [SEP]"},
        {{"[CLS]", "[SEP]"}, "", 100, "WordPiece vocabulary is missing required token: "},
        {{"[UNK]", "[CLS]", "[SEP]", "[UNK]"}, "[UNK]", 100, "WordPiece vocabulary contains duplicate token: [UNK]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        expect_error<WordPieceError>(
            [&] { WordPieceTokenizer(c.vocabulary, true, true, c.unknown, "[CLS]", "[SEP]", "##", c.limit); },
            c.message);
    }
    // An empty unknown token is a valid token when the vocabulary has it; the prefix is never looked up.
    const WordPieceTokenizer empty_unknown({"", "[CLS]", "[SEP]"}, true, true, "", "[CLS]", "[SEP]", "", 1);
    EXPECT_EQ(word_ids(empty_unknown, "zz"), (Ids{0}));
    EXPECT_EQ(empty_unknown.vocabulary_size(), 3u);
}

TEST(WordPieceTokenizerTest, EncodingFramesWordsWithSpecialIds) {
    const WordPieceTokenizer tokenizer = small();
    // With no words, framing still gives [CLS] and [SEP], each with word id -1 and mask 1.
    const WordPieceEncoding none = tokenizer.encode({}, true);
    EXPECT_EQ(none.input_ids, (Ids{id("[CLS]"), id("[SEP]")}));
    EXPECT_EQ(none.word_ids, (Ids{-1, -1}));
    EXPECT_EQ(none.attention_mask, (Ids{1, 1}));
    const WordPieceEncoding bare = tokenizer.encode({}, false);
    EXPECT_TRUE(bare.input_ids.empty() && bare.word_ids.empty() && bare.attention_mask.empty());

    // "unaffable," splits at the comma into two pieces, and both keep word index 0.
    const WordPieceEncoding two = tokenizer.encode({"unaffable,", "ab"}, true);
    EXPECT_EQ(two.input_ids, (Ids{id("[CLS]"), id("unaffable"), id(","), id("ab"), id("[SEP]")}));
    EXPECT_EQ(two.word_ids, (Ids{-1, 0, 0, 1, -1}));
    EXPECT_EQ(two.attention_mask, Ids(5, 1));
}

TEST(WordPieceTokenizerTest, PiecesAndGreedyMatching) {
    const WordPieceTokenizer tokenizer = small();
    struct Case {
        std::string word;
        Ids ids;
    };
    // Every word yields at least one id: a word that is empty, blank or made only of invisible
    // characters gives the ids of "-", as the last three cases show.
    const std::vector<Case> cases = {
        {"unaff", {id("un"), id("##aff")}},
        {"unaffable", {id("unaffable")}},  // the longest entry wins over un ##aff ##able
        {"unaffab", {id("un"), id("##aff"), id("##a"), id("##b")}},  // "unaffab" is only a prefix of a token
        {"UNAFF", {id("un"), id("##aff")}},
        {"un,able", {id("un"), id(","), id("able")}},
        {"a$b", {id("a"), id("##$"), id("##b")}},  // $ is no general-category punctuation: one piece
        {"中文", {id("中"), id("文")}},           // each ideograph alone, without the prefix
        {"un中", {id("un"), id("中")}},
        {"unq", {id("[UNK]")}},                        // un matches, the rest does not: the whole piece
        {"unq,un", {id("[UNK]"), id(","), id("un")}},  // the other pieces keep their ids
        {"un\u00ADaff", {id("un"), id("##aff")}},      // soft hyphen: dropped, no split
        {"un\u200Daff", {id("un"), id("##aff")}},      // zero-width joiner
        {"un\u000Baff", {id("un"), id("##aff")}},      // a control in the other ranges vanishes
        {"un\u001Faff", {id("un"), id("##aff")}},
        {"un\u0085aff", {id("un"), id("##aff")}},
        {"un\taff", {id("un"), id("aff")}},     // tab, line feed and carriage return split
        {"un\raff", {id("un"), id("aff")}},
        {"un\u3000aff", {id("un"), id("aff")}},
        {std::string("un\0aff", 6), {id("un"), id("##aff")}},
        {"un\uFFFDaff", {id("un"), id("##aff")}},
        {"", {id("-")}},
        {"   ", {id("-")}},
        {"\u200B", {id("-")}},
    };
    for (const Case& c : cases) {
        // shown() makes control and invisible characters readable in the failure trace.
        SCOPED_TRACE(testing::shown(c.word));
        EXPECT_EQ(word_ids(tokenizer, c.word), c.ids);
    }
    std::vector<std::string> without_dash = kVocabulary;
    // Renaming "-" to "--" removes the dash while keeping every other id the same, so a blank word
    // falls back to [UNK].
    without_dash[static_cast<std::size_t>(id("-"))] = "--";
    EXPECT_EQ(word_ids(small(true, true, 100, without_dash), " "), (Ids{id("[UNK]")}));
}

// Stripping works without lowercasing, lowercasing works without stripping, and a cased "CAFE" has
// no entry, so it becomes [UNK].
TEST(WordPieceTokenizerTest, CaseAndAccentFlags) {
    struct Case {
        bool lowercase;
        bool strip_accents;
        std::string word;
        Ids ids;
    };
    const std::vector<Case> cases = {
        {true, true, "Café", {id("cafe")}},
        {true, true, "CAFE\u0301", {id("cafe")}},
        {true, false, "Café", {id("café")}},
        {false, false, "Café", {id("Café")}},
        {false, false, "café", {id("café")}},
        {false, true, "café", {id("cafe")}},
        {false, false, "CAFE", {id("[UNK]")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word + (c.lowercase ? " lower" : "") + (c.strip_accents ? " strip" : ""));
        EXPECT_EQ(word_ids(small(c.lowercase, c.strip_accents), c.word), c.ids);
    }
}

// The limit applies to each piece after the punctuation split: "unaffa" has 6 code points and
// exceeds 5, but "unaff,unaff" splits into pieces of 5 and passes.
TEST(WordPieceTokenizerTest, LengthLimitCountsCodePointsPerPiece) {
    const WordPieceTokenizer five = small(true, true, 5);
    EXPECT_EQ(word_ids(five, "unaff"), (Ids{id("un"), id("##aff")}));
    EXPECT_EQ(word_ids(five, "unaffa"), (Ids{id("[UNK]")}));
    EXPECT_EQ(word_ids(five, "unaff,unaff"), (Ids{id("un"), id("##aff"), id(","), id("un"), id("##aff")}));
    // Each ideograph is its own piece of one code point, so a limit of 2 passes although the word
    // is 6 bytes long.
    EXPECT_EQ(word_ids(small(true, true, 2), "中文"), (Ids{id("中"), id("文")}));  // 6 bytes, 1 code point each
}

TEST(WordPieceTokenizerTest, InvalidUtf8NamesItsOffset) {
    struct Case {
        std::string word;
        std::string offset;
    };
    // The offset is counted within the failing word, at the byte where decoding stops.
    const std::vector<Case> cases = {
        {"ab\xFF", "2"},            // a byte that starts nothing
        {"a\xE4\xB8", "1"},         // truncated: the lead byte
        {"a\xC3\x28", "2"},         // malformed following byte: that byte
        {"\xC0\xAF", "0"},          // overlong
        {"x\xED\xA0\x80", "1"},     // surrogate
        {"\xF4\x90\x80\x80", "0"},  // above U+10FFFF
    };
    const WordPieceTokenizer cased = small(false, false);
    const WordPieceTokenizer lowered = small(true, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::shown(c.word));
        const std::string message = "invalid UTF-8 sequence at byte offset " + c.offset;
        // "fine" comes first, yet the offset still counts from the start of the bad word.
        expect_error<WordPieceError>([&] { cased.encode({"fine", c.word}, true); }, message);
        // The lowercasing, accent-stripping path is expected to throw std::invalid_argument with
        // the same text.
        expect_error<std::invalid_argument>([&] { lowered.encode({c.word}, true); }, message);
    }
    // Nothing is cached for a failing word, and it fails again.
    const std::size_t before = cased.cache_size();
    expect_error<WordPieceError>([&] { cased.encode({"ab\xFF"}, false); }, "invalid UTF-8 sequence at byte offset 2");
    EXPECT_EQ(cased.cache_size(), before);
}

TEST(WordPieceTokenizerTest, MovedTokenizerKeepsItsVocabularyAndCache) {
    WordPieceTokenizer first = small();
    // Two distinct words leave two cache entries, which the moves below must carry.
    first.encode({"unaff", "ab"}, false);
    WordPieceTokenizer second(std::move(first));
    EXPECT_EQ(second.cache_size(), 2u);
    WordPieceTokenizer third = small(false, false);
    // third was built cased, but after the assignment it lowercases "UNAFF", so the flags travel
    // with the moved tokenizer.
    third = std::move(second);
    EXPECT_EQ(third.cache_size(), 2u);
    EXPECT_EQ(word_ids(third, "UNAFF"), (Ids{id("un"), id("##aff")}));
    EXPECT_TRUE(WordPieceTokenizer::highway_enabled());
}

// The library cuts pieces at every ASCII symbol as well; these tokenizers cut at general category P only,
// so a word with one of the nine ASCII symbols that are not P beside other characters differs.
bool has_ascii_symbol_beside_others(const std::string& word) {
    // The size check is in bytes; a word that is a single symbol on its own encodes the same under
    // both rules.
    return word.size() > 1 && word.find_first_of("$+<=>^`|~") != std::string::npos;
}

TEST(WordPieceLibraryTest, EveryEwtWordAndHardWordMatchesTheLibrary) {
    const WordPieceTokenizer tokenizer = testing::make_bert_tokenizer();
    const Ids dash = word_ids(tokenizer, "-");
    std::size_t compared = 0;
    std::size_t symbol_words = 0;
    // Every recorded word must match the category-P ids, and also the library ids unless it holds
    // an ASCII symbol beside other characters.
    for (const detail::JsonValue& entry : testing::subword_expected("wordpiece").at("words", "").as_array("")) {
        const std::string word = entry.at("text", "").as_string("");
        SCOPED_TRACE(testing::shown(word));
        const Ids ours = word_ids(tokenizer, word);
        // A word the library cleans to nothing gives no ids there; here it gives the ids of "-".
        Ids library = testing::json_ids(entry.at("library_ids", ""));
        Ids category_p = testing::json_ids(entry.at("category_p_ids", ""));
        // An empty recorded list means the word cleans to nothing, so the dash ids stand in for
        // it, matching what this tokenizer gives.
        if (library.empty()) library = dash;
        if (category_p.empty()) category_p = dash;
        EXPECT_EQ(ours, category_p);
        if (has_ascii_symbol_beside_others(word)) {
            // The bool adds 0 or 1, counting the symbol words that really differ from the library.
            symbol_words += ours != library;
        } else {
            EXPECT_EQ(ours, library);
        }
        ++compared;
    }
    // These floors fail the test if the fixture loads with too few words to mean anything.
    EXPECT_GT(compared, 5000u);
    EXPECT_GT(symbol_words, 10u);  // "$$$", "+1", URLs with "=": the one deliberate difference
}

TEST(WordPieceLibraryTest, EwtSentencesEncodeAsTheLibraryEncodesTheirWords) {
    const WordPieceTokenizer tokenizer = testing::make_bert_tokenizer();
    for (const detail::JsonValue& sentence :
         testing::subword_expected("wordpiece").at("sentences", "").as_array("")) {
        const WordPieceEncoding encoding = tokenizer.encode(testing::json_strings(sentence.at("words", "")), true);
        // The framed encoding must reproduce the recorded ids, word ids and an all-ones mask; the
        // ASSERTs stop at the first sentence that differs.
        ASSERT_EQ(encoding.input_ids, testing::json_ids(sentence.at("input_ids", "")));
        ASSERT_EQ(encoding.word_ids, testing::json_ids(sentence.at("word_ids", "")));
        ASSERT_EQ(encoding.attention_mask, Ids(encoding.input_ids.size(), 1));
    }
}

}  // namespace
}  // namespace quorvel
