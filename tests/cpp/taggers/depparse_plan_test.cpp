// Loading parser bundles (one refusal per fault) and parsing edge cases: empty input, missing tags, and
// failures part-way through a document or a batch.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel/models.hpp"
#include "support/expect_error.hpp"
#include "tagger_fixture.hpp"

namespace {

using quorvel::DepparseModelError;
using quorvel::DepparsePlan;
using quorvel::DepparseWord;
using quorvel::Document;
using quorvel::testing::error_text;
using quorvel::testing::expect_error;
using tagger_test::fixture_dir;
using tagger_test::JsonValue;

const DepparsePlan& plan() { return tagger_test::plan<DepparsePlan>(fixture_dir("depparse") / "small"); }

// A sentence whose words carry the given universal tags ("" for none) and, where given, XPOS tags.
quorvel::SentenceInput tagged(const std::vector<std::string>& words, const std::vector<std::string>& upos,
                              const std::vector<std::string>& xpos = {}) {
    // Every test in this file parses with the depparse fixture bundle named "small".
    quorvel::SentenceInput sentence = quorvel::testing::make_sentence(words);
    // The universal tags are read at every index, so `upos` must be at least as long as `words`;
    // XPOS tags are bounds-checked and may stop early.
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Only the first word of each token gets the tags; an empty string leaves that tag unset.
        if (!upos[i].empty()) sentence.tokens[i].words[0].upos = upos[i];
        if (i < xpos.size() && !xpos[i].empty()) sentence.tokens[i].words[0].xpos = xpos[i];
    }
    return sentence;
}

// Each entry of errors.json names a broken bundle and the exact message it must be refused with;
// error_text also fails the check when the thrown type is a subclass rather than
// DepparseModelError itself.
TEST(DepparsePlan, RefusesEachBrokenBundle) {
    const JsonValue errors = quorvel::detail::load_json(fixture_dir("depparse") / "errors.json");
    // With at least 30 entries required, an unreadable or truncated list cannot pass by leaving
    // the loop with nothing to check.
    ASSERT_GE(errors.as_array().size(), 30u);
    for (const JsonValue& entry : errors.as_array()) {
        const std::string& name = entry.at("name").as_string();
        EXPECT_EQ(error_text<DepparseModelError>([&] { DepparsePlan(fixture_dir("depparse") / "errors" / name, false); }),
                  entry.at("message").as_string())
            << name;
    }
}

TEST(DepparsePlan, ParsesNothingWithoutWords) {
    EXPECT_TRUE(plan().parse({}).empty());
    // A document with no sentences and one whose single sentence has no tokens both come back as
    // the input's own storage, and the bulk form still returns one document for each.
    for (Document document : {Document("no sentences"), Document("", {quorvel::SentenceInput{}})}) {
        EXPECT_TRUE(plan().process(document).same_storage(document));
        EXPECT_EQ(plan().process_bulk({document}).size(), 1u);
    }
    EXPECT_TRUE(plan().process_bulk({}).empty());
}

TEST(DepparsePlan, AttachesALoneWordToTheRoot) {
    // The word has a universal tag but no lemma, XPOS or features, which is enough to parse it.
    const auto predictions = plan().parse({DepparseWord{"Hello", std::nullopt, "INTJ", std::nullopt, std::nullopt}});
    ASSERT_EQ(predictions.size(), 1u);
    EXPECT_EQ(predictions[0].head, 0);
    // Written as head 0, present, with the chosen relation.
    const Document document = plan().process(Document("", {tagged({"Hello"}, {"INTJ"})}));
    EXPECT_EQ(document.words().at(0).head(), 0);
    EXPECT_EQ(document.words().at(0).deprel(), predictions[0].deprel);
}

TEST(DepparsePlan, NeedsATagOnEveryWord) {
    // A word with only an XPOS tag is enough.
    const Document xpos_only = plan().process(Document("", {tagged({"the", "city"}, {"", "NOUN"}, {"DT", ""})}));
    EXPECT_TRUE(xpos_only.words().at(0).head().has_value());

    auto make = [] {
        return Document("", {tagged({"the", "city"}, {"DET", "NOUN"}), tagged({"a", "b"}, {"DET", ""}),
                             tagged({"of"}, {"ADP"})});
    };
    const Document single = make();
    // The second sentence's "b" has neither tag, so the single-document form throws.
    expect_error<DepparseModelError>([&] { plan().process(single); }, "POS must run before depparse");
    // The sentence ahead of the failing one keeps the heads written before the throw, and the one
    // after it gets none.
    EXPECT_TRUE(single.sentences().at(0).words().at(1).head().has_value());
    EXPECT_FALSE(single.sentences().at(2).words().at(0).head().has_value());

    const Document first("", {tagged({"the", "city"}, {"DET", "NOUN"})});
    const Document broken = make();
    // In the bulk form a failure in `broken` leaves both documents unwritten, even `first`, which
    // is fully tagged.
    expect_error<DepparseModelError>([&] { plan().process_bulk({first, broken}); }, "POS must run before depparse");
    EXPECT_FALSE(first.words().at(0).head().has_value());
    EXPECT_FALSE(broken.words().at(0).head().has_value());
}

TEST(DepparsePlan, RefusesEmptyWords) {
    // One empty word text fails the whole parse, even though the other word would encode.
    expect_error<DepparseModelError>(
        [] { plan().parse({DepparseWord{"a", {}, "X", {}, {}}, DepparseWord{"", {}, "X", {}, {}}}); },
        "depparse cannot encode an empty word");
}

}  // namespace
