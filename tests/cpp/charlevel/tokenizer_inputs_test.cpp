// The network's inputs: the per-unit feature vector.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "models/charlevel/tokenizer_inputs.hpp"

namespace {

using quorvel::detail::paragraph_features;
using quorvel::detail::split_paragraphs;
using quorvel::detail::TokenizerFeatureConfig;

TokenizerFeatureConfig config_of(std::vector<std::string> funcs, std::int64_t width) {
    TokenizerFeatureConfig config;
    config.feat_funcs = std::move(funcs);
    config.feat_dim = width;
    return config;
}

// The feature rows of a one-paragraph text, one string of 0/1 per unit.
std::vector<std::string> rows(const TokenizerFeatureConfig& config, const std::string& text) {
    const auto paragraph = split_paragraphs(text, false).at(0);
    const auto values = paragraph_features(config, paragraph);
    const auto width = static_cast<std::size_t>(config.feat_dim);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < paragraph.size(); ++i) {
        std::string row;
        for (std::size_t k = 0; k < width; ++k) row += values[i * width + k] == 1.0f ? '1' : '0';
        out.push_back(row);
    }
    return out;
}

// The units of a text whose column `column` is set, as a string.
std::string marked(const TokenizerFeatureConfig& config, const std::string& text, std::size_t column) {
    const auto paragraph = split_paragraphs(text, false).at(0);
    const auto r = rows(config, text);
    std::string out;
    for (std::size_t i = 0; i < r.size(); ++i) {
        if (r[i][column] == '1') out += paragraph[i].text;
    }
    return out;
}

TEST(TokenizerFeatures, ColumnsFollowTheirFixedOrder) {
    // Basic columns in listed order (duplicates kept), then end and start of paragraph once each, then the
    // pattern columns in their own order.
    const auto config = config_of({"currency", "capitalized", "start_of_para", "space_before", "numeric",
                                   "numeric", "end_of_para", "end_of_para", "labeled_field"},
                                  8);
    EXPECT_EQ(rows(config, "A 1$2"), (std::vector<std::string>{"10000100", "01000000", "00110000",
                                                               "00000001", "00111001"}));
    EXPECT_EQ(rows(config_of({"start_of_para", "end_of_para"}, 2), "x"), (std::vector<std::string>{"11"}));
    try {
        rows(config_of({"end_of_para", "end_of_para"}, 2), "x");
        ADD_FAILURE();
    } catch (const quorvel::TokenizerModelError& error) {
        EXPECT_STREQ(error.what(), "tokenizer feature dimension does not match feat_funcs");
    }
}

TEST(TokenizerFeatures, CharacterClasses) {
    const auto numeric = config_of({"numeric"}, 1);
    // U+0663, U+FF15 and U+1D7CE are decimal digits; U+00B2, U+2167 and U+10D40 are not.
    EXPECT_EQ(marked(numeric, "7\xD9\xA3\xEF\xBC\x95\xF0\x9D\x9F\x8E\xC2\xB2\xE2\x85\xA7\xF0\x90\xB5\x80", 0),
              "7\xD9\xA3\xEF\xBC\x95\xF0\x9D\x9F\x8E");
    EXPECT_EQ(marked(config_of({"capitalized"}, 1), "aB\xC3\x89\xC3\xA9\xC7\x85" "1", 0), "B\xC3\x89");
    EXPECT_EQ(rows(config_of({"space_before"}, 1), "a\tb\xC2\xA0" "c"), (std::vector<std::string>{"0", "1", "0", "1", "0"}));
}

TEST(TokenizerFeatures, PatternColumnsMarkTheirMatches) {
    const auto config = config_of({"labeled_field", "phone_id", "date_pattern", "currency"}, 4);
    EXPECT_EQ(marked(config, "Total Due: 5", 0), "Total Due:");
    EXPECT_EQ(marked(config, "Due date: soon", 0), "");
    EXPECT_EQ(marked(config, "\xC3\xA9Total: 5", 0), "Total:");
    EXPECT_EQ(marked(config, "Call (555) 123-4567 now", 1), "(555) 123-4567");
    EXPECT_EQ(marked(config, "on 12/25/2020 or January 5, 2021 not january 5, 2021", 2),
              "12/25/2020January 5, 2021");
    EXPECT_EQ(marked(config, "pay $1,000.50 now", 3), "$1,000.50");
}

TEST(TokenizerFeatures, LexiconWindows) {
    TokenizerFeatureConfig config = config_of({}, 4);
    config.use_dictionary = true;
    config.num_dict_feat = 2;
    for (const char* entry : {"ab", "abc", "a"}) quorvel::detail::add_lexicon_entry(config, entry);
    // Words "ab" and "abc" (a single unit adds nothing), prefixes "a" and "ab", suffixes "b", "c" and "bc".
    using quorvel::detail::lexicon_prefix;
    using quorvel::detail::lexicon_suffix;
    using quorvel::detail::lexicon_word;
    const std::vector<std::pair<std::string, int>> strings{
        {"ab", lexicon_word | lexicon_prefix}, {"abc", lexicon_word}, {"a", lexicon_prefix}, {"b", lexicon_suffix},
        {"c", lexicon_suffix}, {"bc", lexicon_suffix}, {"x", 0}, {"abcd", 0}, {"", 0}};
    for (const auto& [text, flags] : strings) EXPECT_EQ(config.lexicon.find(text), flags) << text;
    EXPECT_EQ(config.lexicon.size(), 6u);
    // Forward 1, 2 then backward 1, 2 for x, a, b, c.
    EXPECT_EQ(rows(config, "xabc"), (std::vector<std::string>{"0000", "1100", "0010", "0001"}));
    // The unit's own text is not lower-cased, its neighbours are.
    EXPECT_EQ(rows(config, "xAbc"), (std::vector<std::string>{"0000", "0000", "0010", "0001"}));
}

}  // namespace
