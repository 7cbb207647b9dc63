// MISC texts as item lists: empty items dropped, one item found or removed whatever its place.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quorvel/document.hpp"

namespace {

using quorvel::detail::has_misc_item;
using quorvel::detail::join_misc;
using quorvel::detail::kMultiWordMark;
using quorvel::detail::split_misc;
using quorvel::detail::without_misc_item;

// The cases show that `split_misc` drops empty items but keeps duplicates. `has_misc_item` matches
// whole items only, so "MWT=Yess" and "xMWT=Yes" do not count. `without_misc_item` removes every
// copy of the mark and gives nullopt when no item is left.
TEST(MiscItems, SplitJoinFindAndRemove) {
    const struct {
        std::string misc;
        std::vector<std::string> items;
        bool marked;
        std::optional<std::string> unmarked;
    } cases[] = {
        {"MWT=Yes", {"MWT=Yes"}, true, std::nullopt},
        {"SpaceAfter=No|MWT=Yes", {"SpaceAfter=No", "MWT=Yes"}, true, "SpaceAfter=No"},
        {"|MWT=Yes||A=1|", {"MWT=Yes", "A=1"}, true, "A=1"},
        {"MWT=Yes|MWT=Yes|B=2", {"MWT=Yes", "MWT=Yes", "B=2"}, true, "B=2"},
        {"MWT=Yess|xMWT=Yes", {"MWT=Yess", "xMWT=Yes"}, false, "MWT=Yess|xMWT=Yes"},
        {"", {}, false, std::nullopt},
        {"|||", {}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_misc(c.misc), c.items) << c.misc;
        EXPECT_EQ(has_misc_item(c.misc, kMultiWordMark), c.marked) << c.misc;
        EXPECT_EQ(without_misc_item(c.misc, kMultiWordMark), c.unmarked) << c.misc;
    }
    // An absent MISC value holds no item at all.
    EXPECT_FALSE(has_misc_item(std::nullopt, kMultiWordMark));
    EXPECT_EQ(join_misc({"A=1", "B=2"}), "A=1|B=2");
    // An empty item list joins to nullopt rather than to an empty string.
    EXPECT_EQ(join_misc({}), std::nullopt);
}

}  // namespace
