// The tokenizer against its eager reference on random-weight bundles: labels of short and long paragraphs,
// whole documents, and batches.

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "quorvel/models.hpp"
#include "tokenizer_fixture.hpp"

namespace {

using quorvel::Document;
using quorvel::TokenizerPlan;
using quorvel::detail::JsonValue;
using tokenizer_test::describe;
using tokenizer_test::fixture_dir;

// Parsed on the first call and held in a function-local static, so every test of the run reads its
// expectations from one loaded value.
const JsonValue& reference() {
    static const JsonValue value = quorvel::detail::load_json(fixture_dir() / "reference.json");
    return value;
}

// Caches one plan per bundle name, so each bundle is loaded at most once however many tests and
// calls ask for it; operator[] creates an empty slot on first use, which is then filled.
const TokenizerPlan& plan(const std::string& name) {
    static std::map<std::string, std::unique_ptr<TokenizerPlan>> plans;
    auto& slot = plans[name];
    if (!slot) slot = std::make_unique<TokenizerPlan>(fixture_dir() / name, true);
    return *slot;
}

// Turns a JSON array of integers into the same vector type that predict_labels returns, so
// EXPECT_EQ can compare the two directly.
std::vector<std::int64_t> integers(const JsonValue& array) {
    std::vector<std::int64_t> out;
    for (const JsonValue& value : array.as_array()) out.push_back(value.as_integer());
    return out;
}

class TokenizerReference : public ::testing::TestWithParam<std::string> {
protected:
    // The test parameter picks this bundle's section of the reference, e.g. "plain" reads
    // bundles.plain.
    const JsonValue& expected() const { return reference().at("bundles").at(GetParam()); }
};

TEST_P(TokenizerReference, ParagraphLabelsEqualTheReference) {
    // Counts paragraphs with more than 1000 labels; the check after the loop needs at least three,
    // so the comparison also covers input longer than a single window.
    std::size_t long_paragraphs = 0;
    for (const JsonValue& paragraph : expected().at("paragraphs").as_array()) {
        const std::string& text = paragraph.at("text").as_string();
        const auto labels = plan(GetParam()).predict_labels(text);
        EXPECT_EQ(labels, integers(paragraph.at("labels"))) << text.substr(0, 200);
        if (labels.size() > 1000) ++long_paragraphs;
    }
    EXPECT_GE(long_paragraphs, 3u);  // windows are exercised
}

TEST_P(TokenizerReference, DocumentsEqualTheReference) {
    for (const JsonValue& document : expected().at("documents").as_array()) {
        const std::string& text = document.at("text").as_string();
        // The result is checked three ways: its sentences must match the reference, its language
        // must be the bundle's, and its text must come back byte for byte.
        const Document result = plan(GetParam()).process(Document(text));
        EXPECT_EQ(describe(result), describe(document.at("sentences"))) << text.substr(0, 200);
        EXPECT_EQ(result.lang(), expected().at("language").as_string());
        EXPECT_EQ(result.text(), text);
    }
}

TEST_P(TokenizerReference, BatchesEqualTheReferenceAndTheSingleForm) {
    const JsonValue& bulk = expected().at("bulk");
    std::vector<Document> documents;
    for (const JsonValue& text : bulk.at("texts").as_array()) documents.emplace_back(text.as_string());
    const std::vector<Document> results = plan(GetParam()).process_bulk(documents);
    const auto& sentences = bulk.at("documents").as_array();
    // ASSERT rather than EXPECT, because the loop below indexes results by the size of documents.
    ASSERT_EQ(results.size(), documents.size());
    for (std::size_t d = 0; d < documents.size(); ++d) {
        EXPECT_EQ(describe(results[d]), describe(sentences[d])) << documents[d].text().substr(0, 200);
        // Each batch result must also equal the same document processed alone, so batching cannot
        // change the output.
        EXPECT_EQ(describe(results[d]), describe(plan(GetParam()).process(documents[d])));
        // A result must not share storage with the document it came from.
        EXPECT_FALSE(results[d].same_storage(documents[d]));
    }
    // An empty batch gives an empty result rather than an error.
    EXPECT_TRUE(plan(GetParam()).process_bulk({}).empty());
}

// Token texts, multi-word marks and sentence ends, without offsets.
std::string tokens_of(const Document& document) {
    std::string out;
    for (const quorvel::Sentence& sentence : document.sentences()) {
        for (const quorvel::Token& token : sentence.tokens()) {
            // A token without misc prints "_", so an absent value still takes a field and lines
            // keep the same shape.
            out += token.text() + " " + token.misc().value_or("_") + "\n";
        }
        out += "--\n";
    }
    return out;
}

TEST_P(TokenizerReference, AParagraphGetsTheSameLabelsInABatchAsAlone) {
    // One document of every paragraph runs them in batches of mixed lengths; alone, each is a batch of one.
    std::string joined;
    std::string alone;
    for (const JsonValue& paragraph : expected().at("paragraphs").as_array()) {
        const std::string& text = paragraph.at("text").as_string();
        // A blank line between texts keeps each one its own paragraph inside the joined document.
        joined += (joined.empty() ? "" : "\n\n") + text;
        alone += tokens_of(plan(GetParam()).process(Document(text)));
    }
    // tokens_of leaves offsets out because they shift once paragraphs are joined; only token
    // texts, misc marks and sentence ends must agree.
    EXPECT_EQ(tokens_of(plan(GetParam()).process(Document(joined))), alone);
}

// Every TEST_P above runs once for each of these two bundle names.
INSTANTIATE_TEST_SUITE_P(Bundles, TokenizerReference, ::testing::Values("mwt_dict", "plain"));

}  // namespace
