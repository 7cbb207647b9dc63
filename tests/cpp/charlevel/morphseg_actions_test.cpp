// Spelling out the segmenter's edit actions and cutting the text into morphemes.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "models/charlevel/morphseg_actions.hpp"
#include "quorvel/models.hpp"
#include "support/expect_error.hpp"

namespace {

using quorvel::detail::MorphSegActions;
using quorvel::detail::split_morphemes;
using Morphemes = std::vector<std::string>;

// Each action id indexes this list. An entry is cut at "+" into parts: a part "COPY" appends the
// current character, and other text is appended as it stands. The decoded text is then split at "
// @@". Id 0 is padding, and 11 is the last valid id.
const std::vector<std::string> vocabulary = {
    "<PAD>", "<UNK>", "COPY", "DELETE", "COPY+ @@", "+", "", "xCOPY", "COPY+DELETE", " @@+COPY+COPY", "e+", "@",
};

// Builds a fresh decoder over the vocabulary on every call. Exactly one action is expected per
// character, and a character may span several UTF-8 bytes.
Morphemes decode(const std::vector<std::int64_t>& actions, const std::vector<std::string_view>& characters) {
    return MorphSegActions(vocabulary).decode(actions.data(), actions.size(), characters);
}

TEST(MorphSegActions, SpellOutEachCharacter) {
    struct Case {
        std::vector<std::int64_t> actions;
        std::vector<std::string_view> characters;
        Morphemes morphemes;
    };
    const std::vector<Case> cases = {
        {{2, 2, 4, 2, 2}, {"u", "n", "d", "o", "s"}, {"und", "os"}},
        {{3, 3}, {"a", "b"}, {""}},                          // everything deleted: one empty morpheme
        {{2, 4}, {"a", "b"}, {"ab", ""}},                    // a final separator: a final empty morpheme
        {{9}, {"x"}, {"", "xx"}},                            // separator first, then two copies
        {{5, 6, 2}, {"a", "b", "c"}, {"c"}},                 // "+" and "" append nothing
        {{7, 8}, {"q", "r"}, {"xCOPYrDELETE"}},              // only a whole part is COPY or DELETE
        {{1}, {"z"}, {"<UNK>"}},                             // the unknown entry spells its own text
        {{10, 2, 11, 11}, {"a", "\xC3\xA9", "b", "c"}, {"e\xC3\xA9@@"}},
        {{2, 2, 11, 11}, {"a", " ", "b", "c"}, {"a", ""}},   // a separator spelled across characters
        {{}, {}, {""}},
    };
    // Trace of the first case: COPY u, COPY n, "COPY+ @@" on d, then COPY o and COPY s give "und
    // @@os". Splitting at " @@" yields "und" and "os".
    for (const Case& c : cases) {
        EXPECT_EQ(decode(c.actions, c.characters), c.morphemes) << ::testing::PrintToString(c.actions);
    }
}

TEST(MorphSegActions, RefusesPaddingOutOfRangeIdsAndWrongCounts) {
    const std::string out_of_range = "MorphSeg classifier predicted a padding or out-of-range action";
    // Rejected ids are padding (0), a negative id, and 12, one past the last entry.
    for (std::int64_t id : {std::int64_t{0}, std::int64_t{-1}, static_cast<std::int64_t>(vocabulary.size())}) {
        quorvel::testing::expect_error<quorvel::MorphSegModelError>([&] { decode({2, id}, {"a", "b"}); },
                                                                    out_of_range);
    }
    // Three actions given for two characters must fail on the count mismatch, whatever the ids
    // are.
    const std::vector<std::int64_t> three = {2, 2, 2};
    quorvel::testing::expect_error<quorvel::MorphSegModelError>(
        [&] { MorphSegActions(vocabulary).decode(three.data(), 3, {"a", "b"}); },
        "MorphSeg produced an action sequence of the wrong length");
}

// Only the exact three bytes " @@" separate morphemes, and n separators give n+1 morphemes. In "a
// @@@b", the leftmost match leaves "a " before it and "@b" after it.
TEST(MorphSegActions, SplitAtEverySeparator) {
    const std::vector<std::pair<std::string, Morphemes>> cases = {
        {"un @@do @@ing", {"un", "do", "ing"}},
        {" @@", {"", ""}},
        {"", {""}},
        {"ab @@", {"ab", ""}},
        {" @@ @@x", {"", "", "x"}},
        {"a @ @b@@ c", {"a @ @b@@ c"}},
        {"a  @@@b", {"a ", "@b"}},
    };
    for (const auto& [text, morphemes] : cases) EXPECT_EQ(split_morphemes(text), morphemes) << text;
}

}  // namespace
