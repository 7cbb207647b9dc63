// The loaded langid and morphseg stages, alone and in a pipeline over a model directory.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "charlevel_fixture.hpp"
#include "quorvel/pipeline.hpp"
#include "support/expect_error.hpp"

namespace {

using charlevel_test::fixture_dir;
using quorvel::Document;
using quorvel::Pipeline;

// The first and last texts are both 44 bytes long, and the rest differ in length and language, so
// bulk runs get texts of equal and unequal lengths side by side.
const std::vector<std::string> texts = {
    "The quick brown fox jumps over the lazy dog.", "Der schnelle braune Fuchs.", "Le renard brun rapide.",
    "Und dann? Es regnete.", "tiny", "Another sentence of the same length, nearly!"};

// Built on the first call and then shared by every test here. The checks below only ever accept
// "de" or "fr" from it, never "zz" or "en".
const quorvel::LangIDProcessor& langid_stage() {
    static const quorvel::LangIDProcessor stage(fixture_dir() / "langid" / "realistic", true, {"de", "fr", "zz"});
    return stage;
}

// Collects each word's morphemes in word order, so two documents compare equal only when their
// words are segmented identically.
std::vector<std::vector<std::string>> morphemes_of(const Document& document) {
    std::vector<std::vector<std::string>> out;
    for (const quorvel::Word& word : document.words()) out.push_back(word.morphemes());
    return out;
}

TEST(LangIDStage, SetsTheLanguageWithinItsSubsetAndNothingElse) {
    const quorvel::TokenizerPlan tokenizer(std::filesystem::path(QUORVEL_TEST_FIXTURE_DIR) / "tokenizer" / "mwt_dict");
    const Document document = tokenizer.process(Document(texts[0]));
    // This snapshot, taken before language identification, lets the test confirm that the stage
    // changes nothing the CoNLL output shows.
    const std::string before = document.to_conll();
    EXPECT_EQ(document.lang(), "en");
    const Document result = langid_stage().process(document);
    // The stage writes the language into the storage it was given rather than into a copy, so the
    // input document carries the new label too.
    EXPECT_TRUE(result.same_storage(document));
    EXPECT_EQ(result.lang(), langid_stage().identify(texts[0]));
    EXPECT_TRUE(result.lang() == "de" || result.lang() == "fr");
    EXPECT_EQ(result.to_conll(), before);

    // An empty text fails and leaves the language as it was.
    const Document empty("");
    // The language is set through a const handle, to a marker value that lets the test see it
    // survive the failed call below.
    empty.set_lang(std::string("xx"));
    quorvel::testing::expect_error<quorvel::LangIDModelError>(
        [&] { langid_stage().process(empty); }, "language identification requires non-empty text");
    EXPECT_EQ(empty.lang(), "xx");
}

TEST(LangIDStage, BulkEqualsOneByOne) {
    std::vector<Document> documents;
    for (const std::string& text : texts) documents.emplace_back(text);
    // Each result must share storage with its input and match both single-document processing and
    // a direct identify call on the same text.
    const std::vector<Document> results = langid_stage().process_bulk(documents);
    ASSERT_EQ(results.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_TRUE(results[i].same_storage(documents[i]));
        EXPECT_EQ(results[i].lang(), langid_stage().process(Document(texts[i])).lang()) << texts[i];
        EXPECT_EQ(results[i].lang(), langid_stage().identify(texts[i]));
    }
    // An empty list is accepted and yields an empty list, not an error.
    EXPECT_TRUE(langid_stage().process_bulk({}).empty());
}

TEST(CharLevelPipeline, RunsFromAModelDirectory) {
    // The stages run in the order listed, so processors() index 2 below is the morphseg stage.
    const Pipeline pipeline("en", {"langid", "tokenize", "morphseg"}, "default", fixture_dir() / "models", "1.14.0",
                            true, {});
    for (const auto& stage : pipeline.processors()) EXPECT_TRUE(stage->implemented()) << stage->name();
    // The dynamic_cast to a reference throws std::bad_cast if the third stage is not a
    // MorphSegProcessor.
    const auto& morphseg = dynamic_cast<const quorvel::MorphSegProcessor&>(*pipeline.processors().at(2));
    const quorvel::MorphSegPlan& plan = charlevel_test::morphseg("realistic");
    // The pipeline's stage must segment exactly as the realistic fixture bundle does, including an
    // empty word inside a list.
    EXPECT_EQ(morphseg.segment("Unboxing"), plan.segment("Unboxing"));
    EXPECT_EQ(morphseg.segment_many({"a", "", "Boxes"}), plan.segment_many({"a", "", "Boxes"}));

    const std::vector<Document> bulk = pipeline.process_bulk(texts);
    ASSERT_EQ(bulk.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const Document single = pipeline.process(texts[i]);
        EXPECT_EQ(bulk[i].lang(), single.lang()) << texts[i];
        EXPECT_EQ(morphemes_of(bulk[i]), morphemes_of(single)) << texts[i];
        EXPECT_GT(single.num_words(), 0u);
        // The tokenizer makes a new document, whose language is the tokenize bundle's.
        EXPECT_EQ(single.lang(), "en");
        // The tokenizer's word texts are segmented directly by the plan, and the result must equal
        // what the pipeline attached to each word.
        std::vector<std::string> words;
        for (const quorvel::Word& word : single.words()) words.push_back(word.text());
        EXPECT_EQ(morphemes_of(single), plan.segment_many(words));
    }
}

}  // namespace
