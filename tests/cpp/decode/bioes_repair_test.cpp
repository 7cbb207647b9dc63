// Repair of ill-formed BIOES sequences.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode/bioes_repair.hpp"

namespace {

TEST(BioesRepair, MendsSequences) {
    struct Case {
        std::vector<std::string> in, out;
    };
    const Case cases[] = {
        {{"I-PER"}, {"S-PER"}},
        {{"I-LOC", "I-LOC"}, {"B-LOC", "E-LOC"}},
        {{"B-ORG", "I-PER"}, {"S-ORG", "S-PER"}},
        {{"E-MISC", "O"}, {"S-MISC", "O"}},
        {{"B-LOC", "I-LOC", "E-LOC"}, {"B-LOC", "I-LOC", "E-LOC"}},
        {{"B-LOC", "I-LOC", "O"}, {"B-LOC", "E-LOC", "O"}},
        {{"O", "I-ORG", "E-ORG"}, {"O", "B-ORG", "E-ORG"}},
        {{"B-PER", "B-PER"}, {"S-PER", "S-PER"}},
        {{"S-PER", "E-PER"}, {"S-PER", "S-PER"}},
        {{"B-PER", "E-ORG"}, {"S-PER", "S-ORG"}},
        // Types are compared whole: a longer type is not a continuation.
        {{"B-LOC", "E-LOCX"}, {"S-LOC", "S-LOCX"}},
        // Short tags and other prefixes are left alone, and their neighbours read them as they are.
        {{"I", "X-PER", "E-", "S-A"}, {"I", "X-PER", "S-", "S-A"}},
        {{"I-"}, {"S-"}},
        {{}, {}},
        {{"I-PER", "I-PER", "I-PER", "B-PER"}, {"B-PER", "I-PER", "E-PER", "S-PER"}},
        {{"B-é", "E-é"}, {"B-é", "E-é"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> tags = c.in;
        quorvel::detail::repair_bioes(tags);
        EXPECT_EQ(tags, c.out) << ::testing::PrintToString(c.in);
    }
}

}  // namespace
