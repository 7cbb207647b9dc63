// The loaded sentiment and constituency stages, alone and in a pipeline over a model directory.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/document_test_support.hpp"
#include "quorvel/models.hpp"
#include "quorvel/pipeline.hpp"
#include "sentence_fixture.hpp"
#include "support/expect_error.hpp"

namespace quorvel {
namespace {

using sentence_test::fixture_dir;

// Path of the random-weight fixture bundle for one processor, named after the processor with a
// "_random" suffix under the English models directory.
std::filesystem::path bundle(const std::string& processor) {
    return fixture_dir("models") / "1.14.0" / "en" / (processor + "_random");
}

// Collects each sentence's token texts, one inner vector per sentence in document order, so a plan
// can be fed exactly the words the pipeline produced. Indexes are cast because at() takes signed
// positions.
std::vector<std::vector<std::string>> token_texts(const Document& document) {
    std::vector<std::vector<std::string>> out;
    const SentenceSequence sentences = document.sentences();
    for (std::size_t s = 0; s < sentences.size(); ++s) {
        const TokenSequence tokens = sentences.at(static_cast<std::int64_t>(s)).tokens();
        auto& words = out.emplace_back();
        for (std::size_t t = 0; t < tokens.size(); ++t) words.push_back(tokens.at(static_cast<std::int64_t>(t)).text());
    }
    return out;
}

// The inputs vary the number and length of sentences: two sentences, a trailing fragment, a single
// word, and one long sentence.
const std::vector<std::string> texts = {
    "The cat sat on the mat. It was new york's best cat!", "Paris is far. One word", "tiny",
    "When all of them came back, the people said nothing for a long time; then they went home."};

// The stage is loaded with its flag set to true and the plan with false; the test checks that the
// stage gives the same results as the separately loaded plan, both for one sentence and for a
// batch.
TEST(SentimentStage, ForwardsToItsPlanAndClassifiesEverySentenceOfAPipeline) {
    sentence_test::use_one_thread();
    const SentimentProcessor stage(bundle("sentiment"), true);
    const SentimentPlan plan(bundle("sentiment"), false);
    EXPECT_TRUE(stage.implemented());
    EXPECT_EQ(stage.bundle_path(), plan.bundle().path());
    EXPECT_EQ(stage.classify({"the", "cat"}), plan.classify({"the", "cat"}));
    // The empty middle sentence must still get a class, in the same position as the plan gives it.
    const std::vector<std::vector<std::string>> sentences = {{"a"}, {}, {"the", "new", "york"}};
    EXPECT_EQ(stage.classify_many(sentences, 2), plan.classify_many(sentences, 2));
    // A batch size of zero is refused even though there are sentences to classify.
    testing::expect_error<std::invalid_argument>([&] { stage.classify_many(sentences, 0); },
                                                 "sentiment batch_size must be positive");

    // The sentiment stage sits at index 1, after tokenize.
    const Pipeline pipeline("en", {"tokenize", "sentiment"}, "default", fixture_dir("models"), "1.14.0", true, {});
    ASSERT_TRUE(pipeline.processors().at(1)->implemented());
    const std::vector<Document> bulk = pipeline.process_bulk(texts);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const Document single = pipeline.process(texts[i]);
        const auto sentences_of = token_texts(single);
        ASSERT_FALSE(sentences_of.empty());
        // A budget of 5000 words holds every sentence of one of these documents, so this is the
        // result that processing the document alone must match.
        const std::vector<std::int64_t> classes = plan.classify_many(sentences_of, 5000);
        for (std::size_t s = 0; s < classes.size(); ++s) {
            EXPECT_EQ(single.sentences().at(static_cast<std::int64_t>(s)).sentiment(), classes[s]) << texts[i];
            // Pooled with the other documents, a sentence is padded with its batch: compare against that.
            EXPECT_TRUE(bulk[i].sentences().at(static_cast<std::int64_t>(s)).sentiment().has_value());
        }
    }
    // The bulk run pools the sentences of all documents, so each bulk sentence is compared against
    // one classification of all sentences in document order. k walks that pooled order across the
    // document boundaries.
    std::vector<std::vector<std::string>> pooled;
    for (const Document& document : bulk) {
        for (auto& words : token_texts(document)) pooled.push_back(std::move(words));
    }
    const std::vector<std::int64_t> pooled_classes = plan.classify_many(pooled, 5000);
    std::size_t k = 0;
    for (const Document& document : bulk) {
        for (std::size_t s = 0; s < document.sentences().size(); ++s, ++k) {
            EXPECT_EQ(document.sentences().at(static_cast<std::int64_t>(s)).sentiment(), pooled_classes[k]);
        }
    }
}

TEST(ConstituencyStage, ForwardsToItsPlanAndLoadsInAPipeline) {
    sentence_test::use_one_thread();
    const ConstituencyProcessor stage(bundle("constituency"), true);
    const ConstituencyPlan plan(bundle("constituency"), false);
    EXPECT_TRUE(stage.implemented());
    EXPECT_EQ(stage.bundle_path(), plan.bundle().path());
    // The stage takes UPOS tags, not XPOS.
    EXPECT_FALSE(stage.uses_xpos());
    const std::vector<std::string> words = {"the", "cat", "sat"};
    const std::vector<std::string> tags = {"DET", "NOUN", "VERB"};
    EXPECT_EQ(stage.parse(words, tags).to_string(), plan.parse(words, tags).to_string());
    // parse_many takes parallel lists of words and tags; its second tree, for the one-word
    // sentence, must equal parsing that sentence alone.
    EXPECT_EQ(stage.parse_many({words, {"a"}}, {tags, {"X"}}).at(1).to_string(),
              plan.parse({"a"}, {"X"}).to_string());
    // An empty sentence is refused by the stage, not parsed.
    testing::expect_error<ConstituencyModelError>([&] { stage.parse({}, {}); },
                                                  "constituency parser cannot parse an empty sentence");

    // The stage reads tags from the document, so each token's first word gets its UPOS tag before
    // processing.
    SentenceInput sentence = quorvel::testing::make_sentence(words);
    for (std::size_t i = 0; i < words.size(); ++i) sentence.tokens[i].words[0].upos = tags[i];
    // Documents with one and two sentences; the second sentence of the second document is checked
    // against a direct parse.
    std::vector<Document> documents{Document("", {sentence}), Document("", {sentence, sentence})};
    const std::vector<Document> results = stage.process_bulk(documents);
    EXPECT_EQ(results[1].sentences().at(1).constituency()->to_string(), plan.parse(words, tags).to_string());
    // A document without sentences comes back with none.
    EXPECT_TRUE(stage.process(Document("no sentences")).sentences().size() == 0);

    // The parser needs tags: the pipeline loads it after an (unloaded) tagger, which then fails the run.
    const Pipeline pipeline("en", {"tokenize", "pos", "constituency"}, "default", fixture_dir("models"), "1.14.0",
                            false, {});
    // Index 2 is the constituency stage. It must load and parse on its own even though the
    // pipeline as a whole cannot run.
    EXPECT_TRUE(pipeline.processors().at(2)->implemented());
    EXPECT_EQ(dynamic_cast<const ConstituencyProcessor&>(*pipeline.processors().at(2)).parse(words, tags).to_string(),
              plan.parse(words, tags).to_string());
}

}  // namespace
}  // namespace quorvel
