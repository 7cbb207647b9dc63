// The entity tagger against its eager reference on random-weight bundles: token lists and documents, whose
// entity spans are rebuilt from the tags.

#include <gtest/gtest.h>

#include "quorvel/models.hpp"
#include "tagger_fixture.hpp"

namespace {

using quorvel::Document;
using quorvel::NERPlan;
using tagger_test::JsonValue;

const NERPlan& plan(const std::string& name) { return tagger_test::plan<NERPlan>(tagger_test::fixture_dir("ner") / name); }

class NERReference : public ::testing::TestWithParam<std::string> {
protected:
    // The reference entry for the bundle under test, holding parallel "sentences" and "tags"
    // arrays.
    const JsonValue& expected() const { return tagger_test::reference("ner").at(GetParam()); }
};

TEST_P(NERReference, TagsEqualTheReference) {
    const auto& sentences = expected().at("sentences").as_array();
    const auto& tags = expected().at("tags").as_array();
    ASSERT_EQ(sentences.size(), tags.size());
    std::size_t entity_tokens = 0;
    for (std::size_t s = 0; s < sentences.size(); ++s) {
        const auto want = tagger_test::strings(tags[s]);
        EXPECT_EQ(plan(GetParam()).tag(tagger_test::strings(sentences[s])), want) << "sentence " << s;
        // Counts non-"O" tags (the bool adds 0 or 1) so that the test fails on a reference that is
        // nearly all "O", where agreement would prove little.
        for (const std::string& tag : want) entity_tokens += tag != "O";
    }
    EXPECT_GT(entity_tokens, 10u);
}

TEST_P(NERReference, DocumentsGetTagsAndEntitySpans) {
    std::vector<std::vector<std::string>> sentences;
    for (const JsonValue& sentence : expected().at("sentences").as_array()) sentences.push_back(tagger_test::strings(sentence));
    std::vector<std::string> want;
    std::size_t spans = 0;
    for (const JsonValue& sentence : expected().at("tags").as_array()) {
        for (const std::string& tag : tagger_test::strings(sentence)) {
            want.push_back(tag);
            // `rfind(prefix, 0) == 0` is a starts-with test: one expected span per tag opening
            // with "B-" or "S-", so "B-PER E-PER S-LOC" counts 2.
            spans += tag.rfind("B-", 0) == 0 || tag.rfind("S-", 0) == 0;
        }
    }
    std::vector<std::string> got;
    std::size_t got_spans = 0;
    // Tags and span counts are gathered across the documents in order, so they line up with the
    // flattened reference.
    for (const Document& input : tagger_test::documents_of(sentences, {4, 1, 7})) {
        const Document document = plan(GetParam()).process(input);
        // process writes into the input's storage and returns a document sharing it.
        EXPECT_TRUE(document.same_storage(input));
        const auto tokens = document.tokens();
        for (std::size_t t = 0; t < tokens.size(); ++t) {
            const quorvel::Token token = tokens.at(static_cast<std::int64_t>(t));
            got.push_back(token.ner().value_or("<none>"));
            // With one tagging pass, each token's tag list holds exactly its single tag.
            EXPECT_EQ(token.multi_ner(), std::vector<std::string>{got.back()});
        }
        got_spans += document.ents().size();
    }
    EXPECT_EQ(got, want);
    // Spans are rebuilt from the written tags, so their total must match the count of span
    // openings.
    EXPECT_EQ(got_spans, spans);
}

INSTANTIATE_TEST_SUITE_P(Bundles, NERReference, ::testing::Values("plain", "chained", "float64", "charlm", "encoders",
                                                                    "transformer"));

}  // namespace
