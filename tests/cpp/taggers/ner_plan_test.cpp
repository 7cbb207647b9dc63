// Loading entity-tagger bundles (one refusal per fault) and tagging edge cases.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel/models.hpp"
#include "support/expect_error.hpp"
#include "tagger_fixture.hpp"

namespace {

using quorvel::Document;
using quorvel::NERModelError;
using quorvel::NERPlan;
using quorvel::testing::error_text;
using quorvel::testing::expect_error;
using quorvel::testing::make_sentence;
using tagger_test::fixture_dir;
using tagger_test::JsonValue;

const NERPlan& plan(const std::string& name) { return tagger_test::plan<NERPlan>(fixture_dir("ner") / name); }

TEST(NERPlan, RefusesEachBrokenBundle) {
    const JsonValue errors = quorvel::detail::load_json(fixture_dir("ner") / "errors.json");
    ASSERT_GE(errors.as_array().size(), 25u);
    for (const JsonValue& entry : errors.as_array()) {
        const std::string& name = entry.at("name").as_string();
        EXPECT_EQ(error_text<NERModelError>([&] { NERPlan(fixture_dir("ner") / "errors" / name, false); }),
                  entry.at("message").as_string())
            << name;
    }
}

TEST(NERPlan, TagsNothingWithoutTokens) {
    EXPECT_TRUE(plan("plain").tag({}).empty());
    // Spans set beforehand are dropped by the rebuild even when no sentence has tokens.
    quorvel::SentenceInput sentence;
    const Document document = plan("plain").process(Document("", {sentence}));
    EXPECT_EQ(document.ents().size(), 0u);
    EXPECT_EQ(plan("plain").process(Document("text only")).tokens().size(), 0u);
}

TEST(NERPlan, RefusesEmptyTokensAndReservedTags) {
    expect_error<NERModelError>([] { plan("plain").tag({"New", ""}); }, "NER cannot encode an empty token");
    // A column of reserved ids only: every decoded id stands for the first tag, which it does not have.
    expect_error<NERModelError>([] { plan("reserved_only").tag({"a", "b"}); }, "NER CRF produced an invalid tag id");
}

TEST(NERPlan, AFailedDocumentKeepsItsTagsAndSpans) {
    const Document document("", {make_sentence({"John", "Smith"}), make_sentence({"London"})});
    expect_error<NERModelError>([&] { plan("reserved_only").process(document); }, "NER CRF produced an invalid tag id");
    EXPECT_FALSE(document.tokens().at(0).ner().has_value());
}

}  // namespace
