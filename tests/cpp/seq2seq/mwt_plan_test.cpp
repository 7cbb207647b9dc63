// The expander: equal to its eager reference in all three modes, its dictionary rules, and the cleaning of
// decoded expansions.

#include <gtest/gtest.h>

#include "quorvel/models.hpp"
#include "seq2seq_fixture.hpp"

namespace {

using quorvel::MWTPlan;
using quorvel::Seq2SeqPlan;
using quorvel::detail::JsonValue;
using seq2seq_test::plan;
using seq2seq_test::reference;
using seq2seq_test::strings;

class MWTReference : public seq2seq_test::Seq2SeqParamSuite<std::string> {};

TEST_P(MWTReference, ExpansionsEqualTheReference) {
    const JsonValue& expected = reference().at("mwt").at(GetParam());
    const auto tokens = strings(expected.at("tokens"));
    const auto expansions = strings(expected.at("expansions"));
    ASSERT_GT(tokens.size(), 40u);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        EXPECT_EQ(plan<MWTPlan>(GetParam()).expand(tokens[i]), expansions[i]) << "'" << tokens[i] << "'";
        if (expansions[i] != tokens[i]) ++changed;
    }
    EXPECT_GE(changed, 3u);  // the bundle splits something
}

INSTANTIATE_TEST_SUITE_P(Bundles, MWTReference,
                         ::testing::Values("mwt_seq2seq", "mwt_pieces", "mwt_pieces_dict", "mwt_dict", "mwt_beam"));

class MWTRules : public seq2seq_test::Seq2SeqSuite {};

TEST_F(MWTRules, DictionaryRulesFollowTheTokensCase) {
    struct Case {
        const char* bundle;
        const char* token;
        const char* expansion;
    };
    const Case cases[] = {
        {"mwt_dict", "della", "di la"},
        {"mwt_dict", "DELLA", "DI LA"},        // all upper case
        {"mwt_dict", "Della", "Di la"},        // capitalised
        {"mwt_dict", "DeLLa", "DeLLa"},        // neither: a dictionary-only miss is the token itself
        {"mwt_dict", "A", "X Y"},              // one upper-case letter goes by the upper-case rule
        {"mwt_dict", "nel", " in  il "},       // values come back exactly as stored
        {"mwt_dict", "Nel", " in  il "},       // the first code point of the value is a space
        {"mwt_dict", "ß", "ss s"},
        {"mwt_dict", "hello world", "hello world"},
        {"mwt_dict", "", ""},
        {"mwt_pieces_dict", "Della", "Di la"},  // consulted first in a model mode
        {"mwt_seq2seq", "Don't", "Do n't"},
        {"mwt_seq2seq", "DON'T", "DO N'T"},
    };
    for (const Case& c : cases) EXPECT_EQ(plan<MWTPlan>(c.bundle).expand(c.token), c.expansion) << c.token;
}

TEST_F(MWTRules, DecodedExpansionsLoseSpecialUnitsAndNeedASpace) {
    // The decoder writes nothing but <SOS>: once cleaned nothing is left, so the token stays whole.
    for (const char* token : {"della", "a", "x y"}) {
        EXPECT_NE(plan<Seq2SeqPlan>("mwt_emits_sos").predict(token, std::nullopt, std::nullopt, true).text.find("<SOS>"),
                  std::string::npos);
        EXPECT_EQ(plan<MWTPlan>("mwt_emits_sos").expand(token), token);
    }
    // The expander bans the unknown unit: a decoder that prefers it writes something else.
    const Seq2SeqPlan& unknown = plan<Seq2SeqPlan>("emits_unk");
    EXPECT_EQ(unknown.predict("ab", std::nullopt).text.substr(0, 5), "<UNK>");
    EXPECT_EQ(unknown.predict("ab", std::nullopt, std::nullopt, true).text.find("<UNK>"), std::string::npos);
}

}  // namespace
