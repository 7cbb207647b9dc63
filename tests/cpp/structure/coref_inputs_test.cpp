/*
 * Checks the steps that turn words into transformer input. These are cutting the document's
 * subwords into windows that end at sentence boundaries when they can, framing each window with
 * start and end ids, and mapping words to subword ids, where a fixed per-word map takes precedence
 * over the tokenizer callback.
 */
#include "models/structure/coref_inputs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "quorvel/models.hpp"
#include "support/expect_error.hpp"

namespace quorvel::detail {
namespace {

using Windows = std::vector<std::pair<std::size_t, std::size_t>>;

// Subwords per sentence, e.g. {2, 3} -> sentence ids 0 0 1 1 1.
std::vector<std::uint64_t> sentences_of(const std::vector<int>& lengths) {
    std::vector<std::uint64_t> ids;
    for (std::size_t s = 0; s < lengths.size(); ++s) ids.insert(ids.end(), static_cast<std::size_t>(lengths[s]), s);
    return ids;
}

// A window closes at the last sentence boundary that fits the capacity; only a sentence longer
// than the capacity is cut inside, into capacity-sized pieces. For example, {1, 7} with capacity 3
// gives [0, 1) alone, because it cannot take part of the 7-subword sentence; that sentence then
// fills [1, 4), [4, 7) and [7, 8).
TEST(CorefWindows, CutAtSentenceBoundariesUnlessOneSentenceFillsTheWindow) {
    struct Case {
        const char* name;
        std::vector<int> sentence_lengths;
        std::size_t capacity;
        Windows expected;
    };
    const std::vector<Case> cases = {
        {"fits in one window whatever the boundaries", {2, 1, 3}, 6, {{0, 6}}},
        {"two sentences of 2 and 3 with 4 per window", {2, 3}, 4, {{0, 2}, {2, 5}}},
        {"one sentence of 10 is cut inside", {10}, 4, {{0, 4}, {4, 8}, {8, 10}}},
        {"a window ending exactly at a boundary stays whole", {2, 2, 1}, 4, {{0, 4}, {4, 5}}},
        {"only the crossing sentence is held back", {1, 1, 3}, 3, {{0, 2}, {2, 5}}},
        {"a long sentence after a short one", {1, 7}, 3, {{0, 1}, {1, 4}, {4, 7}, {7, 8}}},
        {"windows of 3 subwords, the smallest", {1, 1, 1, 1, 1}, 3, {{0, 3}, {3, 5}}},
        {"nothing to encode", {}, 3, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(coref_windows(sentences_of(c.sentence_lengths), c.capacity), c.expected) << c.name;
    }
}

TEST(CorefWindows, EveryWindowIsFramedByItsIdsOrTheEndId) {
    // The arguments after the range are the start id, the end id and a fallback. A negative start
    // or end id is replaced by the fallback, while 0 is kept.
    const std::vector<std::int64_t> ids = {10, 11, 12, 13};
    EXPECT_EQ(coref_window_ids(ids, 1, 3, 101, 102, 7), (std::vector<std::int64_t>{101, 11, 12, 102}));
    EXPECT_EQ(coref_window_ids(ids, 0, 4, -1, -1, 7), (std::vector<std::int64_t>{7, 10, 11, 12, 13, 7}));
    EXPECT_EQ(coref_window_ids(ids, 3, 4, 0, -5, 7), (std::vector<std::int64_t>{0, 13, 7}));
}

// Subwords of all words are concatenated; word_of maps each subword to its word, and word_spans
// gives each word's [begin, end). The lambda tokenizer returns as many copies of the word's size
// as it has characters, so hello becomes five 5s at [6, 11).
TEST(CorefSubwords, FixedIdsTakePrecedenceOverTheTokenizer) {
    const CorefTokenMap map = {{"n't", {5, 6}}, {"Hello", {9}}};
    std::vector<std::string> asked;
    const auto tokenize = [&](const std::string& word) {
        asked.push_back(word);
        return std::vector<std::int64_t>(word.size(), static_cast<std::int64_t>(word.size()));
    };
    const CorefSubwords subwords = coref_subwords({"ab", "n't", "c", "Hello", "hello"}, map, tokenize);
    EXPECT_EQ(subwords.ids, (std::vector<std::int64_t>{2, 2, 5, 6, 1, 9, 5, 5, 5, 5, 5}));
    EXPECT_EQ(subwords.word_of, (std::vector<std::int64_t>{0, 0, 1, 1, 2, 3, 4, 4, 4, 4, 4}));
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> spans = {{0, 2}, {2, 4}, {4, 5}, {5, 6}, {6, 11}};
    EXPECT_EQ(subwords.word_spans, spans);
    // Byte-for-byte keys: "hello" is not "Hello", and listed words never reach the tokenizer.
    EXPECT_EQ(asked, (std::vector<std::string>{"ab", "c", "hello"}));
}

// An empty id list fails with the word's index, whether it came from the tokenizer or from the
// fixed map. No words at all gives no ids and no error.
TEST(CorefSubwords, AWordWithoutIdsFailsWithItsIndex) {
    const auto tokenize = [](const std::string& word) {
        return word == "?" ? std::vector<std::int64_t>{} : std::vector<std::int64_t>{1};
    };
    testing::expect_error<CorefModelError>([&] { coref_subwords({"a", "b", "?"}, {}, tokenize); },
                                           "coref tokenizer produced a blank word at index 2");
    // An empty fixed list fails even where the tokenizer would have produced ids.
    testing::expect_error<CorefModelError>([&] { coref_subwords({"x", "a"}, {{"a", {}}}, tokenize); },
                                           "coref tokenizer produced a blank word at index 1");
    EXPECT_TRUE(coref_subwords({}, {}, tokenize).ids.empty());
}

}  // namespace
}  // namespace quorvel::detail
