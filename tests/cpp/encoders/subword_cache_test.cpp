/*
 * Checks the subword cache that each tokenizer keeps. slot_of picks a slot for a word's bytes,
 * cache_size counts occupied slots, and kSlots bounds them; a word whose slot is taken overwrites
 * it. Results must match a fresh computation whether a word is served from the cache, has been
 * overwritten, or is encoded by several threads through one tokenizer at once.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "encoders/subword_cache.hpp"
#include "quorvel/encoders.hpp"
#include "subword_fixture.hpp"

namespace quorvel {
namespace {

using Ids = std::vector<std::int64_t>;

// Every lowercase letter exists alone and with the "##" prefix, so each lowercase word splits into
// single letters without the unknown token.
WordPieceTokenizer letters() {
    std::vector<std::string> vocabulary = {"[UNK]", "[CLS]", "[SEP]", "-"};
    for (char c = 'a'; c <= 'z'; ++c) {
        vocabulary.emplace_back(1, c);
        vocabulary.push_back(std::string("##") + c);
    }
    return WordPieceTokenizer(vocabulary, true, true, "[UNK]", "[CLS]", "[SEP]", "##", 100);
}

TEST(SubwordCacheTest, CountsOccupiedSlots) {
    const WordPieceTokenizer tokenizer = letters();
    EXPECT_EQ(tokenizer.cache_size(), 0u);
    // Different slots for "a" and "b" keep a collision from lowering the count of 2.
    ASSERT_NE(detail::SubwordCache::slot_of("a"), detail::SubwordCache::slot_of("b"));
    const WordPieceEncoding first = tokenizer.encode({"a", "b", "a"}, true);
    EXPECT_EQ(tokenizer.cache_size(), 2u);
    // Index 0 is [CLS], so indices 1 and 3 are the two "a"s.
    EXPECT_EQ(first.input_ids[1], first.input_ids[3]);
    // The same list again: served from the cache, same encoding, no new slot.
    const WordPieceEncoding second = tokenizer.encode({"a", "b", "a"}, true);
    EXPECT_EQ(second.input_ids, first.input_ids);
    EXPECT_EQ(second.word_ids, first.word_ids);
    EXPECT_EQ(tokenizer.cache_size(), 2u);
}

TEST(SubwordCacheTest, KeysAreTheBytesAsGiven) {
    const WordPieceTokenizer tokenizer = letters();
    tokenizer.encode({""}, false);
    EXPECT_EQ(tokenizer.cache_size(), 1u);  // the empty word is a key like any other
    // Id 3 is "-" in this vocabulary.
    EXPECT_EQ(tokenizer.encode({""}, false).input_ids, (Ids{3}));
    EXPECT_EQ(tokenizer.cache_size(), 1u);
    ASSERT_NE(detail::SubwordCache::slot_of("Word"), detail::SubwordCache::slot_of("word"));
    const Ids upper = tokenizer.encode({"Word"}, false).input_ids;
    const Ids lower = tokenizer.encode({"word"}, false).input_ids;
    EXPECT_EQ(upper, lower);
    // The two spellings give the same ids yet take two slots, so the cache keys the word before
    // any case folding. The empty word, "Word" and "word" make 3.
    EXPECT_EQ(tokenizer.cache_size(), 3u);
}

TEST(SubwordCacheTest, NeverHoldsMoreThanItsSlots) {
    const WordPieceTokenizer tokenizer = letters();
    std::vector<std::string> words;
    for (int i = 0; i < 30000; ++i) {
        std::string word;
        // Writes i in base 26 with its lowest digit first, giving 30000 distinct words: 0 is "a"
        // and 26 is "ab".
        for (int v = i; v > 0 || word.empty(); v /= 26) word += static_cast<char>('a' + v % 26);
        words.push_back(word);
    }
    const WordPieceEncoding once = tokenizer.encode(words, false);
    EXPECT_LE(tokenizer.cache_size(), detail::SubwordCache::kSlots);
    EXPECT_GT(tokenizer.cache_size(), detail::SubwordCache::kSlots / 2);
    // Overwritten slots still give what a computation gives.
    EXPECT_EQ(tokenizer.encode(words, false).input_ids, once.input_ids);
    // A fresh tokenizer starts with an empty cache, so this compares against computed results
    // only.
    EXPECT_EQ(letters().encode(words, false).input_ids, once.input_ids);
}

// Eight threads encode overlapping word lists through one tokenizer, each several times, and get what
// one thread gets from a tokenizer of its own.
template <class Tokenizer, class Make>
void expect_threads_agree(Make make) {
    const std::vector<std::string>& words = testing::subword_words();
    constexpr int kThreads = 8;
    const std::size_t slice = words.size() / 4;
    std::vector<std::vector<std::string>> lists(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // List t starts t times half a slice in, so neighbouring lists overlap by half a slice;
        // indices wrap around the word list.
        for (std::size_t k = 0; k < slice; ++k) lists[t].push_back(words[(t * slice / 2 + k) % words.size()]);
    }
    const Tokenizer alone = make();
    std::vector<WordPieceEncoding> expected;
    for (const auto& list : lists) expected.push_back(alone.encode(list, true));

    const Tokenizer shared = make();
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                const WordPieceEncoding got = shared.encode(lists[t], true);
                // The bool adds 0 or 1, counting mismatched rounds per thread; each thread writes
                // only its own counter.
                mismatches[t] += got.input_ids != expected[t].input_ids || got.word_ids != expected[t].word_ids;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    EXPECT_LE(shared.cache_size(), detail::SubwordCache::kSlots);
    // Occupied slots depend only on which words were seen, not on their order, so both tokenizers
    // must end with the same count.
    EXPECT_EQ(shared.cache_size(), alone.cache_size());
}

TEST(SubwordCacheThreadsTest, EightThreadsThroughOneWordPieceTokenizer) {
    expect_threads_agree<WordPieceTokenizer>(testing::make_bert_tokenizer);
}

TEST(SubwordCacheThreadsTest, EightThreadsThroughOneByteBPETokenizer) {
    expect_threads_agree<ByteBPETokenizer>([] { return testing::make_trained_bpe(); });
}

TEST(SubwordCacheThreadsTest, EightThreadsThroughOneXLMRobertaTokenizer) {
    expect_threads_agree<XLMRobertaTokenizer>(testing::make_trained_unigram);
}

}  // namespace
}  // namespace quorvel
