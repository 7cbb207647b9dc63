// Windows over long subword sequences and the rows that represent words, checked as plain numbers and,
// through the probe package, as the exact rows each run gave back.

#include "encoders/subword_windows.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "encoders/transformer_fixture.hpp"
#include "support/expect_error.hpp"

namespace quorvel {
namespace {

using detail::SubwordWindow;
using testing::error_text;

// Flattens each window to {begin, end, dropped} so that whole lists compare with one EXPECT_EQ.
std::vector<std::vector<std::size_t>> as_lists(const std::vector<SubwordWindow>& windows) {
    std::vector<std::vector<std::size_t>> lists;
    for (const SubwordWindow& window : windows) lists.push_back({window.begin, window.end, window.dropped});
    return lists;
}

TEST(SubwordWindowsTest, CoverLongSequencesWithOverlappingRuns) {
    struct Case {
        std::size_t max_length, count;
        std::vector<std::vector<std::size_t>> windows;
    };
    // The stride is max(L - 20, L / 2). Each window begins one stride after the one before and
    // ends L later or at n, whichever comes first. Each later window drops its first L - stride
    // rows, which the previous window already covers. For L = 512 and n = 1200 the stride is 492,
    // windows begin at 0, 492 and 984, and the last stops at 1200.
    const Case cases[] = {
        {512, 512, {{0, 512, 0}}},
        {512, 1200, {{0, 512, 0}, {492, 1004, 20}, {984, 1200, 20}}},
        {10, 25, {{0, 10, 0}, {5, 15, 5}, {10, 20, 5}, {15, 25, 5}}},
        {10, 11, {{0, 10, 0}, {5, 11, 5}}},
        {40, 41, {{0, 40, 0}, {20, 41, 20}}},
        {30, 31, {{0, 30, 0}, {15, 31, 15}}},
        {21, 30, {{0, 21, 0}, {10, 30, 11}}},  // 21 - 20 = 1 is below half of 21
        {9, 9, {{0, 9, 0}}},
        {5, 1, {{0, 1, 0}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(as_lists(detail::subword_windows(c.count, c.max_length)), c.windows)
            << "L=" << c.max_length << " n=" << c.count;
    }
}

TEST(SubwordWindowsTest, RefuseWindowsThatCannotOverlap) {
    // With one id more than max_length, windows are needed, and these small sizes refuse them; the
    // same sizes still work while the ids fit in one run.
    for (std::size_t max_length : {5u, 6u, 9u}) {
        EXPECT_EQ(error_text<TransformerError>([&] { detail::subword_windows(max_length + 1, max_length); }),
                  "transformer model_max_length is too small for overlapping slices")
            << max_length;
    }
}

TEST(SubwordWindowsTest, PickEachWordsLastSubword) {
    struct Case {
        std::vector<std::int64_t> word_ids;
        std::size_t words;
        bool keep_endpoints;
        std::vector<std::int64_t> positions;
    };
    // Each word maps to the index of its last subword, and keep_endpoints adds the first and last
    // indices. In {-1, 0, 0, 1, -1}, word 0 ends at 2 and word 1 at 3.
    const Case cases[] = {
        {{-1, 0, 0, 1, -1}, 2, false, {2, 3}},
        {{-1, 0, 0, 1, -1}, 2, true, {0, 2, 3, 4}},
        {{0, 1, 1, 1}, 2, false, {0, 3}},           // no special ids at all
        {{-1, 0, 5, -7, -1}, 1, false, {1}},         // indices beyond the words belong to none
        {{-1, -1}, 0, false, {}},
        {{-1, -1}, 0, true, {0, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::word_positions(c.word_ids, c.words, c.keep_endpoints), c.positions);
    }
    // Word 1 has no subword between the endpoints, so the error names it.
    EXPECT_EQ(error_text<TransformerError>([] { detail::word_positions({-1, 0, 2, -1}, 3, false); }),
              "transformer tokenizer produced no subword for word 1");
}

// Row of position p of the stitched sequence, computed from the window rule alone: the window that keeps
// p is the first for p < L, else window k = (p - L) / S + 1.
std::vector<float> probe_row(std::size_t p, std::int64_t id, std::size_t count, std::size_t max_length) {
    if (count <= max_length) return {float(id), float(p), float(count), 1.0f};
    // The L - 20 term is clipped to 0 below L = 20 because size_t subtraction would wrap. For L =
    // 10, n = 26 and p = 25, the stride is 5, k = (25 - 10) / 5 + 1 = 4, begin is 20 and end is
    // 26, so the row is {id, 5, 6, 1}.
    const std::size_t stride = std::max(max_length >= 20 ? max_length - 20 : 0, max_length / 2);
    const std::size_t k = p < max_length ? 0 : (p - max_length) / stride + 1;
    const std::size_t begin = k * stride;
    const std::size_t end = std::min(begin + max_length, count);
    return {float(id), float(p - begin), float(end - begin), 1.0f};
}

TEST(SubwordWindowsTest, ProbeRowsComeFromTheWindowThatKeptThem) {
    struct Case {
        std::size_t max_length, subwords;
    };
    const Case cases[] = {{5, 5},   {9, 9},    {10, 11},  {10, 25},  {10, 26}, {16, 17},
                          {16, 100}, {20, 57}, {21, 22},  {30, 61},  {40, 41}, {40, 200},
                          {64, 1000}, {512, 1200}};
    for (const Case& c : cases) {
        const TransformerEncoder encoder = testing::probe_encoder(c.max_length);
        // The subword count includes [CLS] and [SEP], so there are two fewer words than subwords.
        const std::vector<std::string> words = testing::probe_words(c.subwords - 2);
        for (bool keep : {false, true}) {
            std::vector<std::vector<float>> expected;
            // Rows hold the id, the position within the window that kept it, that window's length,
            // and 1.
            if (keep) expected.push_back(probe_row(0, testing::kProbeClsId, c.subwords, c.max_length));
            for (std::size_t w = 0; w < words.size(); ++w) {
                expected.push_back(probe_row(w + 1, testing::kProbeFirstWordId + std::int64_t(w), c.subwords,
                                             c.max_length));
            }
            if (keep) expected.push_back(probe_row(c.subwords - 1, testing::kProbeSepId, c.subwords, c.max_length));
            EXPECT_EQ(encoder.encode(words, keep), expected) << "L=" << c.max_length << " n=" << c.subwords;
        }
    }
}

TEST(SubwordWindowsTest, TooSmallWindowsFailOnlyWhenWindowsAreNeeded) {
    const TransformerEncoder encoder = testing::probe_encoder(9);
    // 7 words plus [CLS] and [SEP] make 9 ids, exactly max_length. 8 words make 10 ids, which need
    // windows that a max_length of 9 cannot give.
    EXPECT_EQ(encoder.encode(testing::probe_words(7), false).size(), 7u);  // 9 ids: one run
    EXPECT_EQ(error_text<TransformerError>([&] { encoder.encode(testing::probe_words(8), false); }),
              "transformer model_max_length is too small for overlapping slices");
}

}  // namespace
}  // namespace quorvel
