/*
 * Checks `StringPool` interning. A new pool already holds "" as id 0, new strings get the next
 * consecutive id, and a repeated string returns its first id. `absent_id` maps to nullopt in
 * `optional` but throws in `get`. Copies, assignments and moves carry the full contents and stay
 * independent, and id lists convert both ways.
 */
#include <stdexcept>

#include "document_test_support.hpp"

namespace quorvel {
namespace {

using testing::expect_error;

TEST(StringPoolTest, NewPoolHoldsTheEmptyString) {
    StringPool pool;
    EXPECT_EQ(pool.size(), 1u);
    EXPECT_EQ(pool.intern(""), 0u);
    EXPECT_EQ(pool.get(0), "");
    EXPECT_EQ(pool.optional(0), std::optional<std::string>(""));
    EXPECT_EQ(pool.optional(absent_id), std::nullopt);
    // `get` has no absent result, so both `absent_id` and an id past the one entry throw
    // `out_of_range`.
    expect_error<std::out_of_range>([&] { pool.get(absent_id); }, "invalid string pool identifier");
    expect_error<std::out_of_range>([&] { pool.get(1); }, "invalid string pool identifier");
    expect_error<std::out_of_range>([&] { pool.optional(1); }, "invalid string pool identifier");
}

TEST(StringPoolTest, InternsOnce) {
    StringPool pool;
    const auto cat = pool.intern("cat");
    const auto dog = pool.intern(std::string("dog"));
    EXPECT_EQ(cat, 1u);
    EXPECT_EQ(dog, 2u);
    EXPECT_EQ(pool.intern("cat"), cat);
    EXPECT_EQ(pool.get(cat), "cat");
    EXPECT_EQ(pool.intern_optional(std::nullopt), absent_id);
    EXPECT_EQ(pool.intern_optional(std::string()), 0u);
    EXPECT_EQ(pool.intern_optional(std::string("dog")), dog);
    EXPECT_EQ(pool.size(), 3u);
}

TEST(StringPoolTest, KeepsManyStringsFindable) {
    // Growth of the pool must not lose the index of earlier strings (short
    // strings live inside their std::string objects).
    StringPool pool;
    // Ids are i + 1 because id 0 is taken by "". The second loop re-interns every 997th string
    // after all the growth, and `get(5)` is "4".
    for (int i = 0; i < 20000; ++i) EXPECT_EQ(pool.intern(std::to_string(i)), static_cast<std::uint32_t>(i + 1));
    for (int i = 0; i < 20000; i += 997) EXPECT_EQ(pool.intern(std::to_string(i)), static_cast<std::uint32_t>(i + 1));
    EXPECT_EQ(pool.get(5), "4");
}

TEST(StringPoolTest, CopiesAndMovesAreIndependentAndComplete) {
    StringPool pool;
    pool.intern("alpha");
    pool.intern("beta");
    // The copy holds alpha (1) and beta (2) only, so the original's later string does not reach it
    // and "gamma" becomes 3 in the copy.
    StringPool copy(pool);
    pool.intern("only in the original");
    EXPECT_EQ(copy.intern("beta"), 2u);
    EXPECT_EQ(copy.intern("gamma"), 3u);
    EXPECT_EQ(pool.get(3), "only in the original");

    StringPool assigned;
    assigned = copy;
    // Resetting the source leaves the assigned pool whole, and the fresh pool holds only "", so
    // "alpha" gets id 1 again.
    copy = StringPool();
    EXPECT_EQ(assigned.intern("gamma"), 3u);
    EXPECT_EQ(copy.intern("alpha"), 1u);

    StringPool moved(std::move(assigned));
    EXPECT_EQ(moved.intern("alpha"), 1u);
    EXPECT_EQ(moved.get(3), "gamma");
}

TEST(StringPoolTest, IdListsRoundTrip) {
    StringPool pool;
    // Duplicates share an id, and "" maps to 0. `pool_strings` throws when any id in the list is
    // invalid, here 99.
    const auto ids = intern_strings(pool, {"x", "y", "x", ""});
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids[0], ids[2]);
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_EQ(ids[3], 0u);
    EXPECT_EQ(pool_strings(pool, ids), (std::vector<std::string>{"x", "y", "x", ""}));
    expect_error<std::out_of_range>([&] { pool_strings(pool, {1, 99}); }, "invalid string pool identifier");
}

}  // namespace
}  // namespace quorvel
