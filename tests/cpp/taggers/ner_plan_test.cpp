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

TEST(NERPlan, RefusesEmptyTokens) {
    expect_error<NERModelError>([] { plan("plain").tag({"New", ""}); }, "NER cannot encode an empty token");
}

// Each token's tag and tag list as the document holds them.
std::string written_tags(const Document& document) {
    return tagger_test::per_sentence(document, &quorvel::Sentence::tokens, [](const quorvel::Token& token) {
        std::string out = token.ner().value_or("<none>") + " [";
        for (const std::string& tag : token.multi_ner()) out += tag;
        return out + "]";
    });
}

std::string spans(const Document& document) {
    std::string out;
    const auto ents = document.ents();
    for (std::size_t i = 0; i < ents.size(); ++i) {
        out += ents.at(static_cast<std::int64_t>(i)).text() + ":" + ents.at(static_cast<std::int64_t>(i)).type() + " ";
    }
    return out;
}

TEST(NERPlan, AFailedDocumentKeepsItsTagsAndSpans) {
    // Sentences before the failing one keep their new tags; the failing sentence and those after it keep
    // what they had, and the entity spans are not rebuilt. "persons" tags every token S-PER; an invalid
    // UTF-8 token stops it in the first or the second sentence.
    const struct {
        const char* bundle;
        std::vector<std::vector<std::string>> sentences;
        std::string message;
        std::string tags;
    } cases[] = {
        {"persons", {{"John", "a\xC3("}, {"Paris"}}, "invalid UTF-8 sequence at byte offset 2", "O [], O [], / S-LOC [], / "},
        {"persons", {{"John", "Smith"}, {"Paris", "a\xC3("}, {"Rome"}}, "invalid UTF-8 sequence at byte offset 2",
         "S-PER [S-PER], S-PER [S-PER], / S-LOC [], O [], / O [], / "},
    };
    for (const auto& c : cases) {
        // Every token starts as O but "Paris", a location: one span.
        std::vector<quorvel::SentenceInput> inputs;
        for (const auto& words : c.sentences) {
            inputs.push_back(make_sentence(words));
            for (auto& token : inputs.back().tokens) token.ner = token.text == "Paris" ? "S-LOC" : "O";
        }
        const Document document("", inputs);
        ASSERT_EQ(spans(document), "Paris:LOC ");
        std::string message = "<no error>";
        try {
            plan(c.bundle).process(document);
        } catch (const std::exception& error) {
            message = error.what();
        }
        EXPECT_EQ(message, c.message) << c.tags;
        EXPECT_EQ(written_tags(document), c.tags);
        EXPECT_EQ(spans(document), "Paris:LOC ") << c.tags;
    }
    // The tags written were kept: rebuilding the spans now finds the two persons.
    const Document document("", {make_sentence({"John", "Smith"}), make_sentence({"a\xC3("})});
    EXPECT_THROW(plan("persons").process(document), std::invalid_argument);
    document.rebuild_entities();
    EXPECT_EQ(spans(document), "John:PER Smith:PER ");
}

}  // namespace
