/*
 * Tests a byte-level BPE tokenizer against hand-built vocabularies and reference fixtures. Each
 * hand-built vocabulary puts four special tokens first, then one symbol per byte, then any merged
 * tokens, so the helpers below can compute every expected id arithmetically. The tests cover the
 * byte-to-symbol alphabet, the exact messages of refused constructions, pre-token splitting by
 * character class, merge ranking, the prefix space and the special ids in encodings, and UTF-8
 * error offsets and caching. The last two tests compare whole words and texts with the ids stored
 * in the "bpe" fixture.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/expect_error.hpp"
#include "document/unicode.hpp"
#include "encoders/byte_level_pretokens.hpp"
#include "quorvel/encoders.hpp"
#include "subword_fixture.hpp"

namespace quorvel {
namespace {

using Ids = std::vector<std::int64_t>;
using Merges = std::vector<std::pair<std::string, std::string>>;
using testing::expect_error;

// The vocabulary's symbol of a byte: printable Latin-1 stands for itself, the other 68 bytes for
// U+0100 onwards in byte order (so the space is U+0120).
std::string symbol(unsigned char byte) {
    std::uint32_t codepoint = byte;
    // Printable bytes are 0x21–0x7E, 0xA1–0xAC and 0xAE–0xFF. Any other byte maps past U+00FF by
    // counting the non-printable bytes below it. For example, 0xAD has 33 below 0x21 and 34 in
    // 0x7F–0xA0, giving 0x100 + 67 = U+0143; the space has the 32 bytes 0x00–0x1F below it, giving
    // U+0120.
    if (!((byte >= 0x21 && byte <= 0x7E) || (byte >= 0xA1 && byte <= 0xAC) || byte >= 0xAE)) {
        codepoint = 0x100;
        for (unsigned b = 0; b < byte; ++b) {
            if (!((b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xAC) || b >= 0xAE)) ++codepoint;
        }
    }
    std::string text;
    // The code point goes out as UTF-8 bytes, the form the vocabulary strings are compared in.
    detail::append_utf8(codepoint, text);
    return text;
}

// Special tokens, then the 256 byte symbols, then `extra`.
std::vector<std::string> byte_vocabulary(const std::vector<std::string>& extra = {}) {
    // The order fixes ids 0–3, which byte_id and extra_id assume; encodings later expect 0 for
    // "<s>" and 2 for "</s>".
    std::vector<std::string> vocabulary = {"<s>", "<pad>", "</s>", "<unk>"};
    for (unsigned b = 0; b < 256; ++b) vocabulary.push_back(symbol(static_cast<unsigned char>(b)));
    vocabulary.insert(vocabulary.end(), extra.begin(), extra.end());
    return vocabulary;
}

// The four special tokens come first, so byte b has id 4 + b, for example the space is 36.
std::int64_t byte_id(unsigned char byte) { return 4 + byte; }

// Extra tokens follow the 256 byte symbols, so extra k has id 260 + k.
std::int64_t extra_id(std::size_t k) { return 4 + 256 + static_cast<std::int64_t>(k); }

ByteBPETokenizer tokenizer(const std::vector<std::string>& extra, Merges merges, bool add_prefix_space = false) {
    return ByteBPETokenizer(byte_vocabulary(extra), std::move(merges), "<unk>", "<s>", "</s>", add_prefix_space);
}

TEST(ByteBPETokenizerTest, ByteSymbolsFollowTheByteLevelAlphabet) {
    EXPECT_EQ(symbol(' '), "\u0120");
    EXPECT_EQ(symbol('\n'), "\u010A");
    EXPECT_EQ(symbol(0x00), "\u0100");
    EXPECT_EQ(symbol(0xAD), "\u0143");
    EXPECT_EQ(symbol('a'), "a");
    // With no merges, every byte is its own token, including both bytes of the two-byte UTF-8 "é".
    const ByteBPETokenizer plain = tokenizer({}, {});
    EXPECT_EQ(plain.tokenize(" \n\xC3\xA9"), (Ids{byte_id(' '), byte_id('\n'), byte_id(0xC3), byte_id(0xA9)}));
}

TEST(ByteBPETokenizerTest, ConstructionRefusals) {
    struct Case {
        std::vector<std::string> vocabulary;
        Merges merges;
        std::string message;
    };
    // Each vocabulary below breaks exactly one rule, so the message checked is that rule's alone.
    std::vector<std::string> duplicate = byte_vocabulary({"ab", "ab"});
    std::vector<std::string> no_unknown = byte_vocabulary();
    no_unknown[3] = "<unk2>";
    std::vector<std::string> no_cls = byte_vocabulary();
    no_cls[0] = "<s2>";
    std::vector<std::string> no_sep = byte_vocabulary();
    no_sep[2] = "</s2>";
    std::vector<std::string> no_zero_byte = byte_vocabulary();
    // Index 4 holds the symbol of byte 0x00, U+0100, which the message then names.
    no_zero_byte[4] = "<zero>";
    // The last three cases show that a merge needs both of its parts and their joined string in
    // the vocabulary: "ab" exists but "bc" does not, and "zz" and "yy" are never present.
    const std::vector<Case> cases = {
        {{}, {}, "byte-level BPE vocabulary cannot be empty"},
        {duplicate, {}, "byte-level BPE vocabulary contains a duplicate token"},
        {no_unknown, {}, "byte-level BPE vocabulary is missing token: <unk>"},
        {no_cls, {}, "byte-level BPE vocabulary is missing token: <s>"},
        {no_sep, {}, "byte-level BPE vocabulary is missing token: </s>"},
        {no_zero_byte, {}, "byte-level BPE vocabulary is missing token: \u0100"},
        {byte_vocabulary({"ab"}), {{"zz", "b"}}, "byte-level BPE vocabulary is missing token: zz"},
        {byte_vocabulary({"ab"}), {{"a", "yy"}}, "byte-level BPE vocabulary is missing token: yy"},
        {byte_vocabulary({"ab"}), {{"a", "b"}, {"b", "c"}}, "byte-level BPE vocabulary is missing token: bc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Construction alone must throw, with exactly the case's message.
        expect_error<SubwordError>([&] { ByteBPETokenizer(c.vocabulary, c.merges, "<unk>", "<s>", "</s>", false); },
                                   c.message);
    }
}

TEST(ByteBPETokenizerTest, PreTokensByCharacterClass) {
    struct Case {
        std::string text;
        std::vector<std::string> pretokens;
    };
    // A single leading space joins the following word, digits or punctuation, but a longer
    // whitespace run stays its own pre-token. Contraction suffixes split off only in lower case,
    // combining marks stay with letters but not with digits, and letters of different scripts
    // share one class.
    const std::vector<Case> cases = {
        {"", {}},
        {"hello world", {"hello", " world"}},
        {"two  spaces", {"two", "  ", "spaces"}},  // a run of several spaces stays whole
        {"a \tb", {"a", " \t", "b"}},
        {"\tword", {"\t", "word"}},
        {"end ", {"end", " "}},
        {"it's", {"it", "'s"}},
        {"we'll", {"we", "'ll"}},
        {"WE'LL", {"WE", "'", "LL"}},  // suffixes are case-sensitive
        {"x'", {"x", "'"}},
        {"'d'", {"'d", "'"}},
        {"e\u0301t\u00E9", {"e\u0301t\u00E9"}},  // marks share the letters' class
        {"abc123", {"abc", "123"}},
        {"1\u0301", {"1", "\u0301"}},
        {"a!?b", {"a", "!?", "b"}},
        {" !? 12", {" !?", " 12"}},
        {"x\u3000\u3000y", {"x", "\u3000\u3000", "y"}},
        {"\u00E9\u4E2D\u0661", {"\u00E9\u4E2D", "\u0661"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::shown(c.text));
        std::vector<std::string> pretokens;
        for (const auto& [start, end] : detail::byte_level_pretokens(c.text)) {
            // The pre-tokens are byte ranges [start, end), so the length passed to substr is end -
            // start.
            pretokens.push_back(c.text.substr(start, end - start));
        }
        EXPECT_EQ(pretokens, c.pretokens);
    }
}

TEST(ByteBPETokenizerTest, MergesApplyLowestRankFirstToEveryOccurrence) {
    // extra tokens: 0 "aa", 1 "aaaa", 2 "ab", 3 "bc"
    const std::vector<std::string> extra = {"aa", "aaaa", "ab", "bc"};
    struct Case {
        Merges merges;
        std::string text;
        Ids ids;
    };
    // A merge's rank is its position in the list, and the lowest-ranked pair present merges first.
    // With only "a"+"a", "aaa" pairs from the left and leaves the last "a". Because "b"+"c" ranks
    // first in the fifth case, "abc" becomes "a" and "bc", after which no merge joins "a" to "bc".
    const std::vector<Case> cases = {
        {{}, "ab", {byte_id('a'), byte_id('b')}},
        {{{"a", "a"}}, "aaaa", {extra_id(0), extra_id(0)}},
        {{{"a", "a"}}, "aaa", {extra_id(0), byte_id('a')}},
        {{{"a", "a"}, {"aa", "aa"}}, "aaaa", {extra_id(1)}},
        {{{"b", "c"}, {"a", "b"}}, "abc", {byte_id('a'), extra_id(3)}},
        {{{"a", "b"}, {"b", "c"}}, "abc", {extra_id(2), byte_id('c')}},
        {{{"a", "b"}, {"b", "c"}, {"a", "b"}}, "abc", {extra_id(2), byte_id('c')}},
        {{{"b", "c"}, {"a", "b"}, {"b", "c"}}, "abc", {byte_id('a'), extra_id(3)}},
        {{{"a", "b"}}, "ab ab", {extra_id(2), byte_id(' '), extra_id(2)}},  // no merge joins the space
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tokenizer(extra, c.merges).tokenize(c.text), c.ids);
    }
}

TEST(ByteBPETokenizerTest, PrefixSpaceEmptyInputsAndSpecialIds) {
    const ByteBPETokenizer prefixed = tokenizer({}, {}, true);
    // The space is added only when the text does not already start with whitespace, and never to
    // empty text.
    EXPECT_EQ(prefixed.tokenize("ab"), (Ids{byte_id(' '), byte_id('a'), byte_id('b')}));
    EXPECT_EQ(prefixed.tokenize("\tb"), (Ids{byte_id('\t'), byte_id('b')}));
    EXPECT_EQ(prefixed.tokenize(" b"), (Ids{byte_id(' '), byte_id('b')}));
    EXPECT_EQ(prefixed.tokenize(""), Ids{});
    // Empty words yield no ids. The start and end tokens take word id -1, and the ids of "a" take
    // its index 1; the prefix space counts as part of "a".
    const WordPieceEncoding encoding = prefixed.encode({"", "a", ""}, true);
    EXPECT_EQ(encoding.input_ids, (Ids{0, byte_id(' '), byte_id('a'), 2}));
    EXPECT_EQ(encoding.word_ids, (Ids{-1, 1, 1, -1}));
    // A sentence of only empty words still gets the start and end tokens.
    EXPECT_EQ(prefixed.encode({""}, true).input_ids, (Ids{0, 2}));
    EXPECT_EQ(prefixed.vocabulary_size(), 4u + 256u);
    EXPECT_TRUE(ByteBPETokenizer::highway_enabled());
}

TEST(ByteBPETokenizerTest, InvalidUtf8CountsBytesOfTheTextAsGiven) {
    for (bool add_prefix_space : {false, true}) {
        const ByteBPETokenizer bpe = tokenizer({}, {}, add_prefix_space);
        // Offsets count bytes of the text as given, before any prefix space: 0xFF here sits at
        // byte 2 in both modes.
        expect_error<SubwordError>([&] { bpe.tokenize("ab\xFF"); }, "invalid UTF-8 sequence at byte offset 2");
        // The offset is within the failing word "a\xC3\x28", where the bad lead byte 0xC3 is at 2,
        // not within the whole sentence.
        expect_error<SubwordError>([&] { bpe.encode({"ok", "a\xC3\x28"}, true); },
                                   "invalid UTF-8 sequence at byte offset 2");
        expect_error<SubwordError>([&] { bpe.tokenize("\xE4\xB8"); }, "invalid UTF-8 sequence at byte offset 0");
        // Input that fails adds nothing to the cache, so only the word that encoded, "ok", is
        // counted.
        EXPECT_EQ(bpe.cache_size(), 1u);  // only "ok"
    }
}

TEST(ByteBPELibraryTest, EveryEwtWordAndSentenceMatchesTheLibrary) {
    const ByteBPETokenizer plain = testing::make_trained_bpe();
    const ByteBPETokenizer prefixed = testing::make_trained_bpe(true);
    const detail::JsonValue& expected = testing::subword_expected("bpe");
    std::size_t words = 0;
    for (const detail::JsonValue& entry : expected.at("words", "").as_array("")) {
        const std::string word = entry.at("text", "").as_string("");
        SCOPED_TRACE(testing::shown(word));
        EXPECT_EQ(plain.tokenize(word), testing::json_ids(entry.at("ids", "")));
        EXPECT_EQ(prefixed.tokenize(word), testing::json_ids(entry.at("prefixed_ids", "")));
        ++words;
    }
    // A lower bound keeps an empty or truncated fixture from passing by testing nothing.
    EXPECT_GT(words, 5000u);
    std::size_t texts = 0;
    for (const detail::JsonValue& entry : expected.at("texts", "").as_array("")) {
        const std::string text = entry.at("text", "").as_string("");
        SCOPED_TRACE(text);
        EXPECT_EQ(plain.tokenize(text), testing::json_ids(entry.at("ids", "")));
        ++texts;
    }
    // An exact count ties the test to the fixture's full set of texts.
    EXPECT_EQ(texts, 2001u);
}

// The library leaves the last space of a whitespace run to the word after it ("a", " ", " b"); here the run
// stays whole and the word follows without a space ("a", "  ", "b"). These texts match the library when it
// pre-tokenizes with this rule.
TEST(ByteBPELibraryTest, WhitespaceRunsDifferFromTheLibraryAsDocumented) {
    const ByteBPETokenizer plain = testing::make_trained_bpe();
    for (const detail::JsonValue& entry : testing::subword_expected("bpe").at("spacing", "").as_array("")) {
        const std::string text = entry.at("text", "").as_string("");
        SCOPED_TRACE(testing::shown(text));
        const Ids ours = plain.tokenize(text);
        EXPECT_EQ(ours, testing::json_ids(entry.at("part_ids", "")));
        // Two spaces before a word: the library joins the second to the word, so its ids differ surely.
        bool spaces_before_word = false;
        // The bound i + 2 < size keeps text[i + 2] in range and avoids unsigned underflow on short
        // texts.
        for (std::size_t i = 0; i + 2 < text.size(); ++i) {
            spaces_before_word |= text.compare(i, 2, "  ") == 0 && text[i + 2] != ' ' && text[i + 2] != '\t';
        }
        // Only texts with two spaces before a word are required to differ; in other texts the two
        // rules can give the same ids.
        if (spaces_before_word) EXPECT_NE(ours, testing::json_ids(entry.at("library_ids", "")));
    }
}

}  // namespace
}  // namespace quorvel
