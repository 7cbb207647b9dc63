// Loading part-of-speech bundles (one refusal per fault) and tagging edge cases: empty input, words the
// vocabularies lack, punctuation runs, write-back and failures part-way.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel/models.hpp"
#include "support/expect_error.hpp"
#include "tagger_fixture.hpp"

namespace {

using quorvel::Document;
using quorvel::ModelBundleError;
using quorvel::POSModelError;
using quorvel::POSPlan;
using quorvel::POSTag;
using quorvel::testing::error_text;
using quorvel::testing::make_sentence;
using tagger_test::fixture_dir;
using tagger_test::JsonValue;

const POSPlan& plan(const std::string& name) { return tagger_test::plan<POSPlan>(fixture_dir("pos") / name); }

std::string describe(const std::vector<POSTag>& tags) {
    std::string out;
    for (const POSTag& tag : tags) out += tag.upos + " " + tag.xpos + " " + tag.feats + "\n";
    return out;
}

TEST(POSPlan, RefusesEachBrokenBundle) {
    const JsonValue errors = quorvel::detail::load_json(fixture_dir("pos") / "errors.json");
    ASSERT_GE(errors.as_array().size(), 30u);
    for (const JsonValue& entry : errors.as_array()) {
        const std::string& name = entry.at("name").as_string();
        const auto directory = fixture_dir("pos") / "errors" / name;
        auto load = [&] { POSPlan(directory, false); };
        const std::string got = entry.at("error").as_string() == "POSModelError" ? error_text<POSModelError>(load)
                                                                                 : error_text<ModelBundleError>(load);
        EXPECT_EQ(got, entry.at("message").as_string()) << name;
    }
}

TEST(POSPlan, TagsNothingWithoutWords) {
    EXPECT_TRUE(plan("plain").tag({}).empty());
    // A document without sentences, and one whose only sentence has no words, come back unchanged.
    for (Document document : {Document("no sentences yet"), Document("", {quorvel::SentenceInput{}})}) {
        const Document result = plan("plain").process(document);
        EXPECT_TRUE(result.same_storage(document));
        EXPECT_EQ(result.words().size(), 0u);
    }
    EXPECT_TRUE(plan("plain").process_bulk({}).empty());
}

TEST(POSPlan, MarkRunsReadAsOneMark) {
    // A run of question and exclamation marks is looked up as its first mark's kind, so it is tagged alike.
    const struct {
        std::string run, mark;
    } cases[] = {{"??", "?"}, {"\xEF\xBC\x9F\xEF\xBC\x9F", "?"}, {"?!", "?"}, {"!!!", "!"}, {"!?", "!"},
                 {"\xEF\xBC\x81?", "!"}};
    for (const auto& c : cases) {
        EXPECT_EQ(describe(plan("plain").tag({"Hello", c.run})), describe(plan("plain").tag({"Hello", c.mark})))
            << c.run;
    }
}

TEST(POSPlan, WritesTagsAndClearsWhatHasNone) {
    // The bare bundle has no features and no XPOS components: both come out as "_" and clear what was there.
    quorvel::SentenceInput sentence = make_sentence({"the", "Xylophonist"});
    for (auto& token : sentence.tokens) {
        token.words[0].xpos = "NN";
        token.words[0].feats = "Number=Sing";
        token.words[0].lemma = "kept";
    }
    const Document document = plan("bare").process(Document("", {sentence}));
    const auto words = document.words();
    for (std::size_t i = 0; i < words.size(); ++i) {
        const quorvel::Word word = words.at(static_cast<std::int64_t>(i));
        EXPECT_TRUE(word.upos().has_value());
        EXPECT_EQ(word.xpos(), std::nullopt);
        EXPECT_EQ(word.feats(), std::nullopt);
        EXPECT_EQ(word.lemma(), "kept");
    }
}

TEST(POSPlan, FailsOnEmptyWordsAndInvalidUtf8) {
    quorvel::testing::expect_error<POSModelError>([] { plan("plain").tag({"a", ""}); },
                                                  "POS cannot encode an empty word");
    EXPECT_THROW(plan("plain").tag({"a\xC3("}), std::invalid_argument);
}

TEST(POSPlan, BulkWritesNothingWhenASentenceFails) {
    // The last sentence of the batch holds a word of broken UTF-8; no document of the batch gets a tag.
    const Document first("", {make_sentence({"the", "city"})});
    const Document second("", {make_sentence({"of"}), make_sentence({"a", "b\xC3("})});
    quorvel::testing::expect_error<std::invalid_argument>([&] { plan("plain").process_bulk({first, second}); },
                                                          "invalid UTF-8 sequence at byte offset 2");
    for (const Document& document : {first, second}) EXPECT_FALSE(document.words().at(0).upos().has_value());
}

// Each word's three fields as the document holds them, "_" for none.
std::string written(const Document& document) {
    return tagger_test::per_sentence(document, &quorvel::Sentence::words, [](const quorvel::Word& word) {
        return word.upos().value_or("_") + " " + word.xpos().value_or("_") + " " + word.feats().value_or("_");
    });
}

TEST(POSPlan, ASentenceFailingPartWayKeepsWhatWasWrittenBeforeIt) {
    // In this bundle "Paris" is PROPN and every other word NOUN, all NN Number=Sing; the second sentence
    // fails at its word of broken UTF-8. Every word starts as X, so that what is not written shows.
    EXPECT_EQ(describe(plan("proper_paris").tag({"John", "Paris", "the"})),
              "NOUN NN Number=Sing\nPROPN NN Number=Sing\nNOUN NN Number=Sing\n");
    const struct {
        const char* call;
        bool bulk;
        std::string written;
    } cases[] = {
        // The first sentence keeps its tags; the failing one, although its first word was fine, and the
        // one after it get nothing.
        {"process", false, "NOUN NN Number=Sing, NOUN NN Number=Sing, / X _ _, X _ _, / X _ _, / "},
        {"process_bulk", true, "X _ _, X _ _, / X _ _, X _ _, / X _ _, / "},
    };
    for (const auto& c : cases) {
        std::vector<quorvel::SentenceInput> sentences = {make_sentence({"John", "Smith"}), make_sentence({"Paris", "b\xC3("}),
                                                         make_sentence({"the"})};
        for (auto& sentence : sentences) {
            for (auto& token : sentence.tokens) token.words[0].upos = "X";
        }
        const Document document("", sentences);
        quorvel::testing::expect_error<std::invalid_argument>(
            [&] {
                if (c.bulk) {
                    plan("proper_paris").process_bulk({document});
                } else {
                    plan("proper_paris").process(document);
                }
            },
            "invalid UTF-8 sequence at byte offset 2");
        EXPECT_EQ(written(document), c.written) << c.call;
    }
}

}  // namespace
