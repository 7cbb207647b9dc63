/*
 * Checks a byte-bounded memo of row tensors. Keys come from word lists and an endpoint flag, and
 * each entry can be taken once. The oldest entries are dropped when the total passes the bound,
 * and rows are stored only while at least one reader is registered, so add_reader must come before
 * remember.
 */
#include <gtest/gtest.h>

#include <ATen/ATen.h>

#include <string>
#include <vector>

#include "encoders/remembered_rows.hpp"

namespace quorvel {
namespace {

using detail::RememberedRows;

at::Tensor rows(std::int64_t count, float value) { return at::full({count, 4}, value, at::kFloat); }  // 16 bytes a row

TEST(RememberedRowsTest, KeysTellWordListsApart) {
    EXPECT_NE(RememberedRows::key_of({"ab", "c"}, false), RememberedRows::key_of({"a", "bc"}, false));
    EXPECT_NE(RememberedRows::key_of({"a"}, false), RememberedRows::key_of({"a", ""}, false));
    // The endpoint flag keys like a leading "\n" word, so these two lists share a key.
    EXPECT_EQ(RememberedRows::key_of({"a", "b"}, true), RememberedRows::key_of({"\n", "a", "b"}, false));
    EXPECT_NE(RememberedRows::key_of({}, true), RememberedRows::key_of({}, false));
}

TEST(RememberedRowsTest, RowsAreTakenOnceAndTheOldestGoFirst) {
    RememberedRows memo(64);
    memo.add_reader();
    at::Tensor first = rows(2, 1.0f);
    memo.remember("a", first);
    first.fill_(9.0f);  // the memo holds its own copy
    memo.remember("b", rows(1, 2.0f));
    memo.remember("a", rows(2, 5.0f));  // an entry already there stays as it is
    // Two rows of "a" plus one of "b", at 16 bytes each, make 48; the second "a" adds nothing.
    EXPECT_EQ(memo.bytes(), 48u);
    EXPECT_TRUE(at::equal(memo.take("a"), rows(2, 1.0f)));
    EXPECT_FALSE(memo.take("a").defined());
    EXPECT_EQ(memo.bytes(), 16u);
    memo.remember("c", rows(2, 3.0f));
    // The 16 bytes left after taking "a", plus 32 for "c" and 32 for "d", make 80, which is over
    // 64; dropping "b" leaves 64.
    memo.remember("d", rows(2, 4.0f));  // 80 bytes: "b" is the oldest and goes
    EXPECT_FALSE(memo.take("b").defined());
    EXPECT_TRUE(at::equal(memo.take("c"), rows(2, 3.0f)));
    EXPECT_TRUE(at::equal(memo.take("d"), rows(2, 4.0f)));
    memo.remember("e", rows(5, 0.0f));  // larger than the whole bound
    EXPECT_FALSE(memo.take("e").defined());
    EXPECT_EQ(memo.bytes(), 0u);
}

TEST(RememberedRowsTest, RowsAreKeptOnlyWhileAReaderIsLoaded) {
    RememberedRows memo(1024);
    EXPECT_FALSE(memo.has_readers());
    memo.remember("a", rows(1, 1.0f));
    EXPECT_FALSE(memo.take("a").defined());
    memo.add_reader();
    memo.add_reader();
    memo.remember("a", rows(1, 1.0f));
    memo.remove_reader();
    EXPECT_TRUE(memo.has_readers());
    EXPECT_EQ(memo.bytes(), 16u);
    memo.remove_reader();
    EXPECT_FALSE(memo.has_readers());
    EXPECT_EQ(memo.bytes(), 0u);
    EXPECT_FALSE(memo.take("a").defined());
}

}  // namespace
}  // namespace quorvel
