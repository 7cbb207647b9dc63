// The mwt and lemma stages loaded from a model directory: a "tokenize,mwt,lemma" pipeline equals the eager
// references run one after another, batches equal single documents, and the stages' typed operations and
// requirements follow their plans.

#include <gtest/gtest.h>

#include "quorvel/pipeline.hpp"
#include "seq2seq_fixture.hpp"
#include "support/expect_error.hpp"

namespace {

using quorvel::Document;
using quorvel::LemmaProcessor;
using quorvel::MWTProcessor;
using quorvel::Pipeline;
using quorvel::detail::JsonValue;
using seq2seq_test::fixture_dir;
using seq2seq_test::reference;

using Names = std::vector<std::string>;

// Per sentence, per token: "text: id word lemma, ..." lines.
std::string describe(const Document& document) {
    // Both describe overloads print the same text layout, so a processed Document and its JSON
    // reference can be compared as whole strings and any difference shows up in the failure
    // message.
    std::string out;
    const auto sentences = document.sentences();
    for (std::size_t s = 0; s < sentences.size(); ++s) {
        // The collections are indexed with std::int64_t, so each unsigned loop counter is cast
        // before at() is called.
        const auto tokens = sentences.at(static_cast<std::int64_t>(s)).tokens();
        for (std::size_t t = 0; t < tokens.size(); ++t) {
            const auto token = tokens.at(static_cast<std::int64_t>(t));
            out += "[" + token.text() + "]:";
            const auto words = token.words();
            for (std::size_t w = 0; w < words.size(); ++w) {
                const auto word = words.at(static_cast<std::int64_t>(w));
                out += " " + std::to_string(word.id()) + " [" + word.text() + "] [" + word.lemma().value_or("<none>") + "]";
            }
            out += "\n";
        }
        out += "--\n";
    }
    return out;
}

// The reference layout is nested arrays: a sentence is a list of tokens, a token is [text, words],
// and a word is [id, text, lemma], with the lemma always read as a string.
std::string describe(const JsonValue& sentences) {
    std::string out;
    for (const JsonValue& sentence : sentences.as_array()) {
        for (const JsonValue& token : sentence.as_array()) {
            out += "[" + token.as_array()[0].as_string() + "]:";
            for (const JsonValue& word : token.as_array()[1].as_array()) {
                const auto& fields = word.as_array();
                out += " " + std::to_string(fields[0].as_integer()) + " [" + fields[1].as_string() + "] [" +
                       fields[2].as_string() + "]";
            }
            out += "\n";
        }
        out += "--\n";
    }
    return out;
}

// The function-local static loads the models from the fixture directory once, on first use, and
// every test in this file shares that instance.
const Pipeline& pipeline() {
    static const Pipeline instance("en", Names{"tokenize", "mwt", "lemma"}, "default", fixture_dir() / "models",
                                   "1.14.0", true, {});
    return instance;
}

class Seq2SeqStages : public seq2seq_test::Seq2SeqSuite {};

TEST_F(Seq2SeqStages, PipelineEqualsTheReferencesAndBatchesEqualSingleDocuments) {
    const JsonValue& expected = reference().at("pipeline");
    const auto texts = seq2seq_test::strings(expected.at("texts"));
    const auto& documents = expected.at("documents").as_array();
    // Counts tokens that the expander split into more than one word, across all documents.
    std::size_t multi_word = 0;
    for (std::size_t d = 0; d < texts.size(); ++d) {
        const Document result = pipeline().process(texts[d]);
        EXPECT_EQ(describe(result), describe(documents[d])) << texts[d];
        for (std::size_t t = 0; t < result.num_tokens(); ++t) {
            if (result.tokens().at(static_cast<std::int64_t>(t)).words().size() > 1) ++multi_word;
            // A split token must not carry "MWT=Yes" in its misc field; a token without misc is
            // treated as an empty string and passes.
            EXPECT_EQ(result.tokens().at(static_cast<std::int64_t>(t)).misc().value_or("").find("MWT=Yes"),
                      std::string::npos);
        }
    }
    EXPECT_GE(multi_word, 2u);  // the expander split something

    // The batch call must give the same descriptions as the single calls, one result per text and
    // in input order.
    const std::vector<Document> batch = pipeline().process_bulk(texts);
    ASSERT_EQ(batch.size(), texts.size());
    for (std::size_t d = 0; d < texts.size(); ++d) EXPECT_EQ(describe(batch[d]), describe(documents[d])) << texts[d];
}

TEST_F(Seq2SeqStages, LoadedStagesForwardToTheirPlans) {
    const MWTProcessor mwt(fixture_dir() / "mwt_dict", false);
    EXPECT_TRUE(mwt.implemented());
    // With the fixture dictionary, the whole token "Della" expands to the two words "Di la".
    EXPECT_EQ(mwt.expand("Della"), "Di la");
    // The stored bundle path is the absolute form of the relative fixture path given to the
    // constructor.
    EXPECT_EQ(mwt.bundle_path(), std::filesystem::absolute(fixture_dir() / "mwt_dict"));
    EXPECT_EQ(mwt.requirements(), Names{"tokenize"});

    const LemmaProcessor without_tags(fixture_dir() / "lemma_dict", false);
    // A dictionary lemmatizer answers whether or not a universal tag is passed.
    EXPECT_EQ(without_tags.lemmatize("mice", std::string("NOUN")), "mouse");
    EXPECT_EQ(without_tags.lemmatize("is", std::nullopt), "be");
    EXPECT_EQ(without_tags.requirements(), Names{"tokenize"});
    // A model that reads universal tags needs the tagger before it.
    const LemmaProcessor with_tags(fixture_dir() / "lemma_pos_edit", false);
    EXPECT_EQ(with_tags.requirements(), (Names{"tokenize", "pos"}));
    EXPECT_EQ(with_tags.provides(), Names{"lemma"});
}

TEST_F(Seq2SeqStages, ALemmatizerThatReadsTagsNeedsATaggerInThePipeline) {
    // Building the pipeline fails in the constructor, before any text is processed, because the
    // tag-reading lemma model lists pos among its requirements and the list names no pos stage.
    quorvel::testing::expect_error<quorvel::ProcessorRequirementsError>(
        [] { Pipeline("en", Names{"tokenize", "lemma"}, "default", fixture_dir() / "models_tagged", "1.14.0", false, {}); },
        "processor 'lemma' is missing requirements: pos");
}

}  // namespace
