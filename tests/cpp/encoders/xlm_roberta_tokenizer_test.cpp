#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/expect_error.hpp"
#include "encoders/precompiled_charsmap.hpp"
#include "quorvel/encoders.hpp"
#include "subword_fixture.hpp"

namespace quorvel {
namespace {

using Ids = std::vector<std::int64_t>;
using testing::expect_error;

const std::vector<std::uint8_t> kEmptyMap = {0, 0, 0, 0};

// ids:              0      1        2       3        4     5       6      7    8    9        10      11
const std::vector<std::string> kPieces = {"<s>", "<pad>", "</s>", "<unk>", "▁", "▁abc", "▁a", "b", "c", "▁ab", "▁abc",
                                          "d"};
const std::vector<float> kScores = {0, 0, 0, -20, -2, -5, -1, -1, -1, -4, -0.5f, -1};

XLMRobertaTokenizer small(std::vector<float> scores = kScores, std::vector<std::string> pieces = kPieces) {
    return XLMRobertaTokenizer(std::move(pieces), std::move(scores), kEmptyMap, 3, "<s>", "</s>");
}

TEST(XLMRobertaTokenizerTest, ConstructionRefusals) {
    struct Case {
        std::vector<std::string> pieces;
        std::vector<float> scores;
        std::vector<std::uint8_t> charsmap;
        std::int64_t unknown_id;
        std::string message;
    };
    const std::vector<std::string> specials = {"<s>", "</s>", "<unk>"};
    const std::vector<float> three = {0, 0, 0};
    const std::vector<Case> cases = {
        {{}, {}, kEmptyMap, 0, "XLM-R vocabulary and score arrays must be nonempty and equal"},
        {specials, {0, 0}, kEmptyMap, 0, "XLM-R vocabulary and score arrays must be nonempty and equal"},
        {specials, three, kEmptyMap, -1, "XLM-R unknown id is out of range"},
        {specials, three, kEmptyMap, 3, "XLM-R unknown id is out of range"},
        {{"<x>", "</s>", "<unk>"}, three, kEmptyMap, 2, "XLM-R vocabulary is missing token: <s>"},
        {{"<s>", "<x>", "<unk>"}, three, kEmptyMap, 2, "XLM-R vocabulary is missing token: </s>"},
        {specials, three, {0, 0, 0}, 2, "XLM-R precompiled charsmap is truncated"},
        {specials, three, {}, 2, "XLM-R precompiled charsmap is truncated"},
        {specials, three, {6, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, 2, "XLM-R precompiled charsmap has invalid trie"},
        {specials, three, {8, 0, 0, 0, 1, 2, 3, 4}, 2, "XLM-R precompiled charsmap has invalid trie"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        expect_error<SubwordError>(
            [&] { XLMRobertaTokenizer(c.pieces, c.scores, c.charsmap, c.unknown_id, "<s>", "</s>"); }, c.message);
    }
    // The last valid unknown id, and a trie of 4 bytes with nothing after it, are accepted.
    const XLMRobertaTokenizer last(specials, three, {4, 0, 0, 0, 0, 0, 0, 0}, 2, "<s>", "</s>");
    EXPECT_EQ(last.tokenize("q"), (Ids{2, 2}));  // "▁" and "q": no pieces
}

TEST(XLMRobertaTokenizerTest, ViterbiKeepsTheHighestScoringSplit) {
    const XLMRobertaTokenizer tokenizer = small();
    struct Case {
        std::string text;
        Ids ids;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"   ", {}},
        {"abc", {6, 7, 8}},         // ▁a b c (-3) beats ▁abc, whose first position scores -5
        {"ab", {6, 7}},             // ▁a b (-2) beats ▁ab (-4)
        {"abd", {6, 7, 11}},
        {"ab  d", {6, 7, 4, 11}},  // each whitespace-free run starts with ▁
        {"xyz", {4, 3, 3, 3}},      // one unknown id per code point without a piece
        {"a\u00E9\u4E2D", {6, 3, 3}},
        {"\tab\n", {6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::shown(c.text));
        EXPECT_EQ(tokenizer.tokenize(c.text), c.ids);
    }
    // A repeated piece keeps its first position (score -5): raising that score picks the whole word.
    std::vector<float> scores = kScores;
    scores[5] = -0.1f;
    EXPECT_EQ(small(scores).tokenize("abc"), (Ids{5}));
    EXPECT_EQ(tokenizer.vocabulary_size(), kPieces.size());
}

TEST(XLMRobertaTokenizerTest, NonFiniteScoresNeverFail) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> scores = kScores;
    scores[4] = -inf;  // "▁": every path through it is infinite
    scores[6] = nan;   // "▁a"
    scores[9] = nan;   // "▁ab"
    scores[5] = -inf;
    EXPECT_EQ(small(scores).tokenize("ab"), (Ids{3}));
    EXPECT_EQ(small(scores).tokenize("d"), (Ids{3}));
    scores = kScores;
    scores[3] = -inf;  // the unknown piece: a word with an unknown code point has no finite path
    EXPECT_EQ(small(scores).tokenize("aq"), (Ids{3}));
    EXPECT_EQ(small(scores).tokenize("ab"), (Ids{6, 7}));
}

TEST(XLMRobertaTokenizerTest, EncodeFramesWordsAndDropsEmptyOnes) {
    const XLMRobertaTokenizer tokenizer = small();
    const WordPieceEncoding encoding = tokenizer.encode({"ab", "", " ", "d"}, true);
    EXPECT_EQ(encoding.input_ids, (Ids{0, 6, 7, 4, 11, 2}));
    EXPECT_EQ(encoding.word_ids, (Ids{-1, 0, 0, 3, 3, -1}));
    EXPECT_EQ(encoding.attention_mask, Ids(6, 1));
    EXPECT_EQ(tokenizer.encode({}, false).input_ids, Ids{});
    EXPECT_TRUE(XLMRobertaTokenizer::highway_enabled());
}

TEST(XLMRobertaTokenizerTest, InvalidUtf8NamesItsOffset) {
    const XLMRobertaTokenizer tokenizer = small();
    expect_error<SubwordError>([&] { tokenizer.tokenize("ab\xFF"); }, "invalid UTF-8 sequence at byte offset 2");
    expect_error<SubwordError>([&] { tokenizer.encode({"ab", "a\xE4\xB8"}, true); },
                               "invalid UTF-8 sequence at byte offset 1");
    const XLMRobertaTokenizer trained = testing::make_trained_unigram();
    expect_error<SubwordError>([&] { trained.tokenize("\xEF\xAC\x81 \xC3\x28"); },
                               "invalid UTF-8 sequence at byte offset 5");
}

// The character map is applied longest key first, and normalising goes on after the key: marks after a
// mapped letter and longer keys are kept.
TEST(PrecompiledCharsmapTest, LongestKeyThenTheRest) {
    const detail::PrecompiledCharsmap map(testing::trained_charsmap());
    struct Case {
        std::string text;
        std::string normalized;
    };
    const std::vector<Case> cases = {
        {"plain text", "plain text"},
        {"\uFB01ne", "fine"},                       // one letter becomes two
        {"\uFF46\uFF55\uFF4C\uFF4C", "full"},
        {"\u2460", "1"},
        {"e\u0301", "\u00E9"},                      // a key of two code points
        {"e\u0301\u0302x", "\u00E9\u0302x"},        // the mark after the key stays
        {"\uFB01\u0301", "fi\u0301"},
        {"\u1100\u1161\u11A8", "\uAC01"},           // conjoining jamo compose
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::shown(c.text));
        EXPECT_EQ(map.normalize(c.text), c.normalized);
    }
    const detail::PrecompiledCharsmap empty(kEmptyMap);
    EXPECT_EQ(empty.normalize("\uFB01ne e\u0301"), "\uFB01ne e\u0301");
    expect_error<SubwordError>([&] { map.normalize("ok\xC3"); }, "invalid UTF-8 sequence at byte offset 2");
}

TEST(XLMRobertaLibraryTest, EveryEwtWordAndHardTextMatchesTheLibrary) {
    const XLMRobertaTokenizer tokenizer = testing::make_trained_unigram();
    const detail::JsonValue& expected = testing::subword_expected("unigram");
    std::size_t compared = 0;
    for (const char* group : {"words", "texts"}) {
        for (const detail::JsonValue& entry : expected.at(group, "").as_array("")) {
            const std::string text = entry.at("text", "").as_string("");
            SCOPED_TRACE(testing::shown(text));
            EXPECT_EQ(tokenizer.tokenize(text), testing::json_ids(entry.at("ids", "")));
            ++compared;
        }
    }
    EXPECT_GT(compared, 7000u);
}

// The library fuses a run of unknown code points into one unknown id; here each keeps its own.
TEST(XLMRobertaLibraryTest, UnknownRunsStaySeparate) {
    const XLMRobertaTokenizer tokenizer = testing::make_trained_unigram();
    for (const detail::JsonValue& entry : testing::subword_expected("unigram").at("unknown_runs", "").as_array("")) {
        const std::string text = entry.at("text", "").as_string("");
        SCOPED_TRACE(testing::shown(text));
        const Ids ours = tokenizer.tokenize(text);
        Ids fused;
        for (std::int64_t id : ours) {
            if (!(id == 3 && !fused.empty() && fused.back() == 3)) fused.push_back(id);
        }
        EXPECT_LT(fused.size(), ours.size());
        EXPECT_EQ(fused, testing::json_ids(entry.at("ids", "")));
    }
}

}  // namespace
}  // namespace quorvel
