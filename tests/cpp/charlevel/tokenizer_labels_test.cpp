// Rules applied to a paragraph's labels after the network.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/charlevel/tokenizer_labels.hpp"

namespace {

using quorvel::detail::apply_email_rule;
using quorvel::detail::force_sentence_end;
using quorvel::detail::split_paragraphs;

std::string rule(const std::string& text, const std::string& labels) {
    std::vector<std::int64_t> values;
    for (char c : labels) values.push_back(c - '0');
    apply_email_rule(split_paragraphs(text, false).at(0), values);
    std::string out;
    for (std::int64_t v : values) out += static_cast<char>('0' + v);
    return out;
}

TEST(TokenizerLabels, AddressesStayInsideOneToken) {
    // "x a@b.co y": the address covers units 2 to 7.
    EXPECT_EQ(rule("x a@b.co y", "1012020001"), "1000000101");
    EXPECT_EQ(rule("x a@b.co y", "1012020201"), "1000000201");  // a sentence end on the last unit stays
    EXPECT_EQ(rule("x a@b.co", "10120204"), "10000004");
    // Upper case is never inside the local part: the run starts after the capital, which keeps its label.
    EXPECT_EQ(rule("Ab@c.de", "1111111"), "1000001");
    EXPECT_EQ(rule("no address here", "100000000000001"), "100000000000001");
    EXPECT_EQ(rule("see www.example.com/x now", "0001000100000000001000002"),
              "0001000000000000000010002");
}

TEST(TokenizerLabels, ParagraphsEndSentences) {
    for (const auto& [before, after] : std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 2}, {1, 2}, {2, 2}, {3, 4}, {4, 4}}) {
        std::vector<std::int64_t> labels{1, before};
        force_sentence_end(labels);
        EXPECT_EQ(labels, (std::vector<std::int64_t>{1, after}));
    }
}

}  // namespace
