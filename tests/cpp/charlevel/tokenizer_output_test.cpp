// From the network's labels to documents: the rules applied to a paragraph's labels, and decoding them into
// sentences and tokens.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/charlevel/tokenizer_output.hpp"
#include "tokenizer_fixture.hpp"

namespace {

using quorvel::Document;
using quorvel::detail::apply_email_rule;
using quorvel::detail::force_sentence_end;
using quorvel::detail::labels_to_document;
using quorvel::detail::split_paragraphs;
using quorvel::detail::TokenizerOutputConfig;
using tokenizer_test::describe;

std::string decode(const std::string& text, const std::vector<std::vector<std::int64_t>>& labels,
                   const std::string& shorthand = "en_ewt", const std::string& lang = "en") {
    const TokenizerOutputConfig config{shorthand, lang, "xx"};
    const Document document(text);
    const Document result = labels_to_document(config, document, split_paragraphs(text, false), labels);
    EXPECT_EQ(result.lang(), "xx");
    return describe(result);
}

std::vector<std::int64_t> labels_of(const std::string& digits) {
    std::vector<std::int64_t> out;
    for (char c : digits) out.push_back(c - '0');
    return out;
}

TEST(TokenizerDecoder, TokensSentencesAndSpacing) {
    EXPECT_EQ(decode("Hello world.", {labels_of("000010000012")}),
              "[Hello] 0-5 _ before=[] after=[ ]\n[world] 6-11 _ before=[] after=[]\n"
              "[.] 11-12 _ before=[] after=[]\n--\n");
    EXPECT_EQ(decode(" a\n\nb ", {labels_of("02"), labels_of("2")}),
              "[a] 1-2 _ before=[ ] after=[\n\n]\n--\n[b] 4-5 _ before=[] after=[ ]\n--\n");
    // Multi-word marks on the token and its word; no mark for labels 1 and 2.
    EXPECT_EQ(decode("ab cd", {labels_of("03004")}),
              "[ab] 0-2 MWT=Yes before=[] after=[ ]\n[cd] 3-5 MWT=Yes before=[] after=[]\n--\n");
    // A space unit labelled 2 after a finished token makes no token and ends no sentence.
    EXPECT_EQ(decode("ab cd", {labels_of("01202")}),
              "[ab] 0-2 _ before=[] after=[ ]\n[cd] 3-5 _ before=[] after=[]\n--\n");
    // A token whose labelled unit is a space keeps the space in its text, not in its offsets.
    EXPECT_EQ(decode("ab cd", {labels_of("00102")}),
              "[ab ] 0-2 _ before=[] after=[ ]\n[cd] 3-5 _ before=[] after=[]\n--\n");
}

TEST(TokenizerDecoder, LanguageAndModelRules) {
    // The colon rule of one model: a colon always ends a token and a sentence.
    EXPECT_EQ(decode("a:b", {labels_of("002")}, "la_ittb"),
              "[a:] 0-2 _ before=[] after=[]\n--\n[b] 2-3 _ before=[] after=[]\n--\n");
    EXPECT_EQ(decode("a:b", {labels_of("002")}), "[a:b] 0-3 _ before=[] after=[]\n--\n");
    // Spaces inside tokens are dropped for zh, ja and ko (and their variants), offsets unchanged.
    for (const char* lang : {"zh", "ja", "ko", "zh-hant"}) {
        EXPECT_EQ(decode("a b", {labels_of("002")}, "x", lang), "[ab] 0-3 _ before=[] after=[]\n--\n") << lang;
    }
    EXPECT_EQ(decode("a b", {labels_of("002")}, "x", "z"), "[a b] 0-3 _ before=[] after=[]\n--\n");
}

TEST(TokenizerDecoder, OverlongTokensAndBadLabels) {
    const std::string exact(1000, 'a');
    std::vector<std::int64_t> labels(1000, 0);
    labels.back() = 2;
    EXPECT_EQ(decode(exact, {labels}), "[" + exact + "] 0-1000 _ before=[] after=[]\n--\n");
    labels.push_back(2);
    labels[999] = 0;
    EXPECT_EQ(decode(exact + "a", {labels}), "[<UNK>] 0-1001 _ before=[] after=[]\n--\n");
    // The count runs through the labelled unit, here a space after 1000 letters.
    labels.assign(1000, 0);
    labels.push_back(1);
    labels.push_back(2);
    EXPECT_EQ(decode(exact + " b", {labels}),
              "[<UNK>] 0-1000 _ before=[] after=[ ]\n[b] 1001-1002 _ before=[] after=[]\n--\n");

    const TokenizerOutputConfig config{"x", "en", "en"};
    const Document document("ab");
    const auto paragraphs = split_paragraphs("ab", false);
    try {
        labels_to_document(config, document, paragraphs, {});
        ADD_FAILURE();
    } catch (const quorvel::TokenizerModelError& error) {
        EXPECT_STREQ(error.what(), "tokenizer paragraph and prediction counts disagree");
    }
    try {
        labels_to_document(config, document, paragraphs, {{1, 0}});
        ADD_FAILURE();
    } catch (const quorvel::TokenizerModelError& error) {
        EXPECT_STREQ(error.what(), "tokenizer prediction left an unfinished token");
    }
}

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
