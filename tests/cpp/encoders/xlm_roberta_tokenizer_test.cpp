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

// A chunk (a character with the marks that follow it) of at most 5 bytes is replaced as a whole by the
// replacement of its first, shortest key, also when that key covers only its start; a longer chunk, or one
// without a key, is mapped code point by code point, so keys that span chunks are never met.
TEST(PrecompiledCharsmapTest, ShortestKeyReplacesTheWholeShortChunk) {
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
        {"\uFF45\u0301", "e"},                      // "ｅ" is a key before "ｅ" with its accent
        {"A\u0302\u0300", "\u00C2"},               // "A" with one accent before both
        {"e\u0301\u0302x", "\u00E9x"},             // the key covers the chunk's start: the last mark goes
        {"\uFB01\u0301", "fi"},
        {"\u00A0\u0301", " "},
        {"\r\n", " "},                              // one chunk, whose key is the carriage return
        {"\r\r", "  "},
        {"\uFF45\u0301\u0301", "e\u0301\u0301"},   // 7 bytes: code point by code point
        {"e\u0301\u0302\u0303", "e\u0301\u0302\u0303"},
        {"\u304B\u3099", "\u304B\u3099"},           // 6 bytes: the key of both is not looked up
        {"\u304B\uFF9E", "\u304B\u3099"},           // a sound mark that is no mark starts a chunk of its own
        {"\u1100\u1161\u11A8", "\u1100\u1161\u11A8"},  // conjoining jamo are chunks of their own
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

// The library cuts text into grapheme clusters: a character after a zero-width joiner starts one, and
// extending characters that are no marks (a zero-width non-joiner, the halfwidth sound marks) join one.
// Chunks here are only a character with its marks and what a joiner joins, so the first key differs.
TEST(PrecompiledCharsmapTest, ChunksAreNotGraphemeClusters) {
    const detail::PrecompiledCharsmap map(testing::trained_charsmap());
    const detail::JsonValue& expected = testing::subword_expected("unigram");
    struct Case {
        std::string text;
        std::string normalized;
    };
    const std::vector<Case> cases = {
        {"x\u200D\uFF45\u0301", "x\u200De\u0301"},  // 8 bytes after the joiner: the accent stays
        {"\u00A0\u200C", "  "},                      // both map to a space
        {"\u00B5\uFF9E", "\u03BC\u3099"},
    };
    const auto& differences = expected.at("chunk_differences", "").as_array("");
    ASSERT_EQ(differences.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(testing::shown(cases[i].text));
        ASSERT_EQ(differences[i].at("text", "").as_string(""), cases[i].text);
        EXPECT_EQ(map.normalize(cases[i].text), cases[i].normalized);
        EXPECT_NE(differences[i].at("normalized", "").as_string(""), cases[i].normalized);
    }
}

// One unknown id for a run of unknown code points, as the library gives it.
Ids fuse_unknown_runs(const Ids& ids) {
    Ids fused;
    for (std::int64_t id : ids) {
        if (!(id == 3 && !fused.empty() && fused.back() == 3)) fused.push_back(id);
    }
    return fused;
}

struct TrainedPieces {
    std::vector<std::string> pieces;
    std::vector<double> scores;

    static const TrainedPieces& get() {
        static const TrainedPieces trained = [] {
            const detail::JsonValue model = detail::load_json(testing::subword_fixture("unigram/model.json"));
            TrainedPieces t;
            t.pieces = testing::json_strings(model.at("vocabulary", ""));
            for (const detail::JsonValue& score : model.at("scores", "").as_array("")) {
                t.scores.push_back(score.as_number(""));
            }
            return t;
        }();
        return trained;
    }
    std::string joined(const Ids& ids) const {
        std::string text;
        for (std::int64_t id : ids) text += pieces.at(static_cast<std::size_t>(id));
        return text;
    }
    double total(const Ids& ids) const {
        double sum = 0;
        for (std::int64_t id : ids) sum += scores.at(static_cast<std::size_t>(id));
        return sum;
    }
};

TEST(XLMRobertaLibraryTest, EveryEwtWordAndHardTextNormalisesAsTheLibrary) {
    const detail::PrecompiledCharsmap map(testing::trained_charsmap());
    const detail::JsonValue& expected = testing::subword_expected("unigram");
    std::size_t compared = 0;
    std::size_t changed = 0;
    for (const char* group : {"words", "texts"}) {
        for (const detail::JsonValue& entry : expected.at(group, "").as_array("")) {
            const std::string text = entry.at("text", "").as_string("");
            const std::string normalized = entry.at("normalized", "").as_string("");
            SCOPED_TRACE(testing::shown(text));
            EXPECT_EQ(map.normalize(text), normalized);
            ++compared;
            changed += normalized != text;
        }
    }
    EXPECT_GT(compared, 7000u);
    EXPECT_GT(changed, 30u);
}

// Scores add up in 32-bit floats, whose rounding breaks some exact ties that the library's 64-bit sums keep
// (and break by the same rule, the longest last piece): there the split is another of equal total, the one
// the trainer's own 32-bit search gives.
TEST(XLMRobertaLibraryTest, EveryEwtWordAndHardTextMatchesTheLibrary) {
    const XLMRobertaTokenizer tokenizer = testing::make_trained_unigram();
    const TrainedPieces& trained = TrainedPieces::get();
    const detail::JsonValue& expected = testing::subword_expected("unigram");
    std::size_t compared = 0;
    std::size_t ties = 0;
    std::size_t plain = 0;
    for (const char* group : {"words", "texts"}) {
        for (const detail::JsonValue& entry : expected.at(group, "").as_array("")) {
            const std::string text = entry.at("text", "").as_string("");
            SCOPED_TRACE(testing::shown(text));
            const Ids ours = tokenizer.tokenize(text);
            const Ids library = testing::json_ids(entry.at("ids", ""));
            const Ids fused = fuse_unknown_runs(ours);
            if (fused != library) {
                ++ties;
                EXPECT_EQ(trained.joined(fused), trained.joined(library));
                EXPECT_EQ(trained.total(fused), trained.total(library));
            }
            if (const detail::JsonValue* own = entry.find("sentencepiece_ids")) {
                EXPECT_EQ(ours, testing::json_ids(*own));
                ++plain;
            }
            ++compared;
        }
    }
    EXPECT_GT(compared, 7000u);
    EXPECT_GT(plain, 7000u);
    EXPECT_LT(ties, 10u);
}

// The library fuses a run of unknown code points into one unknown id; here each keeps its own.
TEST(XLMRobertaLibraryTest, UnknownRunsStaySeparate) {
    const XLMRobertaTokenizer tokenizer = testing::make_trained_unigram();
    for (const detail::JsonValue& entry : testing::subword_expected("unigram").at("unknown_runs", "").as_array("")) {
        const std::string text = entry.at("text", "").as_string("");
        SCOPED_TRACE(testing::shown(text));
        const Ids ours = tokenizer.tokenize(text);
        const Ids fused = fuse_unknown_runs(ours);
        EXPECT_LT(fused.size(), ours.size());
        EXPECT_EQ(fused, testing::json_ids(entry.at("ids", "")));
    }
}

}  // namespace
}  // namespace quorvel
