/*
 * Checks the write-back of a coreference prediction into a Document: how each chain picks its
 * representative, and how mentions are ordered and attached to words. It also checks how zero
 * mentions become numbered empty words, that rewriting replaces earlier output, and that a bad
 * span is refused before anything changes. A last test covers which words, sentence ids and
 * speakers feed the model. Cluster is a test-local form of one cluster, which prediction_of
 * spreads into CorefPrediction's three parallel lists.
 */
#include "models/structure/coref_output.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "structure/coref_fixture.hpp"
#include "support/expect_error.hpp"

namespace quorvel::detail {
namespace {

using testing::chain_texts;
using testing::coref_document;
using testing::CorefSentence;
using testing::empty_word_texts;
using Spans = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// words holds document positions, spans holds one [start, end) per word, and zeros names the words
// whose mention becomes an empty word.
struct Cluster {
    std::vector<std::uint64_t> words;
    Spans spans;
    std::vector<std::uint64_t> zeros;
};

CorefPrediction prediction_of(const std::vector<Cluster>& clusters) {
    CorefPrediction prediction;
    for (const Cluster& cluster : clusters) {
        prediction.word_clusters.push_back(cluster.words);
        prediction.span_clusters.push_back(cluster.spans);
        prediction.zero_words.push_back(cluster.zeros);
    }
    return prediction;
}

// coref_write computes the changes from the storage and apply_coref_write makes them. The bad-span
// test calls only the first, to show that a refusal leaves the document as it was.
void write(const Document& document, const std::vector<Cluster>& clusters) {
    apply_coref_write(*document.storage(), coref_write(*document.storage(), prediction_of(clusters)));
}

// Sentence 0: positions 0-7; sentence 1: positions 8-10.
Document two_sentences() {
    return coref_document({
        {{"Ann", "Lee", "met", "Bob", "Ray", "Smith", "there", "."},
         {"PROPN", "PROPN", "VERB", "PROPN", "PROPN", "PROPN", "ADV", "PUNCT"}, "A", {}},
        {{"She", "left", "."}, {"PRON", "VERB", "PUNCT"}, std::nullopt, {}},
    });
}

// The longest mention wins, then the one with the most PROPN words, then the earliest. For
// example, 1-3 and 4-6 both span two words, but Ray Smith holds two proper nouns against one, so
// it is the representative at index 1. Zero mentions are never chosen, and a cluster with only
// zero mentions gets the text _ and no index.
TEST(CorefWriteBack, RepresentativeIsTheLongestThenTheMostProperNouns) {
    struct Case {
        const char* name;
        Cluster cluster;
        std::string chain;
    };
    const std::vector<Case> cases = {
        {"more proper nouns win among equal lengths", {{1, 5, 8}, {{1, 3}, {4, 6}, {8, 9}}, {}},
         "0 'Ray Smith' @1: 0:1-3 0:4-6 1:0-1"},
        {"equal counts keep the earlier", {{0, 4}, {{0, 2}, {4, 6}}, {}}, "0 'Ann Lee' @0: 0:0-2 0:4-6"},
        {"longer beats more proper nouns", {{2, 4}, {{2, 5}, {4, 6}}, {}}, "0 'met Bob Ray' @0: 0:2-5 0:4-6"},
        {"a zero mention is never the representative", {{3, 8}, {{3, 6}, {8, 9}}, {3}},
         "0 'She' @1: 0:3.1 1:0-1"},
        {"a cluster of zero words only has no representative", {{1, 9}, {{0, 2}, {9, 10}}, {1, 9}},
         "0 '_' @-: 0:1.1 1:1.1"},
    };
    for (const Case& c : cases) {
        const Document document = two_sentences();
        write(document, {c.cluster});
        EXPECT_EQ(chain_texts(document), std::vector<std::string>{c.chain}) << c.name;
    }
}

TEST(CorefWriteBack, MentionsAreListedBySpanStartThenEndAndEqualSpansKeepTheirWords) {
    const Document document = two_sentences();
    // Mentions sort by start, then end, and duplicates are kept: 1-6, 3-4, 1-5, 1-6 list as 1-5,
    // 1-6, 1-6, 3-4, and the first of the longest, at index 1, is the representative.
    write(document, {{{1, 3, 4, 5}, {{1, 6}, {3, 4}, {1, 5}, {1, 6}}, {}}, {{9}, {{8, 10}}, {}}});
    EXPECT_EQ(chain_texts(document),
              (std::vector<std::string>{"0 'Lee met Bob Ray Smith' @1: 0:1-5 0:1-6 0:1-6 0:3-4", "1 'She left' @0: 1:0-2"}));
    // Every word of a mention is attached; the word covered by three mentions holds three attachments.
    const Word lee = document.sentences().at(0).words().at(1);
    // Attachments follow mention order: Lee's first attachment is the 1-5 mention, and its second
    // is the representative.
    ASSERT_EQ(lee.coref_chains().size(), 3u);
    EXPECT_TRUE(lee.coref_chains()[0].is_start());
    EXPECT_FALSE(lee.coref_chains()[0].is_representative());
    EXPECT_TRUE(lee.coref_chains()[1].is_representative());
}

TEST(CorefWriteBack, ZeroWordsAreNumberedPerWordInIdOrder) {
    // Sentence 0 holds the input empty word 3.1 and 5.1; sentence 1 has none.
    const Document document = coref_document({
        {{"a", "b", "c", "d", "e", "f"}, {}, std::nullopt, {{5, 1}, {3, 1}}},
        {{"g", "h"}, {}, std::nullopt, {}},
    });
    // Cluster order puts the zero word at position 3 before the one at 1; positions 0 and 6 start sentences.
    write(document, {{{0, 3, 6}, {{0, 1}, {3, 4}, {6, 7}}, {3, 6}}, {{1, 4}, {{1, 2}, {4, 5}}, {1}},
                     {{7}, {{7, 8}}, {7}}, {{2}, {{2, 3}}, {2}}});
    // Input words first; then the new ones by sentence and id: 1.1, 2.1, 3.2 (after the input 3.1), 0.1, 1.1.
    EXPECT_EQ(empty_word_texts(document), (std::vector<std::string>{"0:5.1 pro", "0:3.1 pro", "0:1.1 _", "0:2.1 _",
                                                                    "0:3.2 _", "1:0.1 _", "1:1.1 _"}));
    // A cluster's zero mentions print as id.k among its regular mentions. Clusters 2 and 3 hold
    // only zero mentions, so they have no representative.
    EXPECT_EQ(chain_texts(document), (std::vector<std::string>{"0 'a' @0: 0:0-1 0:3.2 1:0.1", "1 'e' @1: 0:1.1 0:4-5",
                                                                "2 '_' @-: 1:1.1", "3 '_' @-: 0:2.1"}));
    // In CoNLL-U order 0.1 comes before the first word and n.k after word n.
    std::vector<std::string> order;
    const WordSequence all = document.sentences().at(0).all_words();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Word word = all.at(static_cast<std::int64_t>(i));
        order.push_back(std::to_string(word.id()) + (word.empty_index() ? "." + std::to_string(*word.empty_index()) : ""));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"1", "1.1", "2", "2.1", "3", "3.1", "3.2", "4", "5", "5.1", "6"}));
    // Sentence 1's first empty word is the generated 0.1. Generated words have the lemma _, no
    // tag, and a single one-word mention.
    const Word generated = document.sentences().at(1).empty_words().at(0);
    EXPECT_EQ(generated.lemma(), "_");
    EXPECT_FALSE(generated.upos());
    ASSERT_EQ(generated.coref_chains().size(), 1u);
    EXPECT_TRUE(generated.coref_chains()[0].is_start() && generated.coref_chains()[0].is_end());
}

// Each write drops and rebuilds the generated empty words while input ones stay. Writing the same
// clusters again therefore gives 1.2 again, not 1.3, and writing no clusters leaves only the input
// 1.1.
TEST(CorefWriteBack, WritingAgainReplacesTheEarlierChainsAndGeneratedWords) {
    const Document document = coref_document({{{"a", "b", "c"}, {}, std::nullopt, {{1, 1}}}});
    const std::vector<Cluster> clusters = {{{0, 1}, {{0, 1}, {1, 2}}, {1}}};
    write(document, clusters);
    const std::vector<std::string> chains = chain_texts(document);
    const std::vector<std::string> empties = empty_word_texts(document);
    EXPECT_EQ(empties, (std::vector<std::string>{"0:1.1 pro", "0:1.2 _"}));
    write(document, clusters);
    EXPECT_EQ(chain_texts(document), chains);
    EXPECT_EQ(empty_word_texts(document), empties);
    write(document, {});
    EXPECT_TRUE(document.coref().empty());
    EXPECT_EQ(empty_word_texts(document), std::vector<std::string>{"0:1.1 pro"});
}

TEST(CorefWriteBack, ABadSpanFailsBeforeTheDocumentChanges) {
    const std::vector<std::pair<const char*, Cluster>> cases = {
        {"crosses into the next sentence", {{7}, {{7, 9}}, {}}},
        {"empty", {{3}, {{3, 3}}, {}}},
        {"reversed", {{3}, {{4, 3}}, {}}},
        {"past the last word", {{10}, {{10, 12}}, {}}},
        {"misses its word", {{2}, {{3, 5}}, {2}}},
    };
    for (const auto& [name, bad] : cases) {
        const Document document = two_sentences();
        // The earlier write leaves a chain and a generated empty word in place, so any change made
        // by a refused write would show in the strings below.
        write(document, {{{0, 8}, {{0, 1}, {8, 9}}, {8}}});
        const std::vector<std::string> chains = chain_texts(document);
        const std::vector<std::string> empties = empty_word_texts(document);
        // Every fault, from an empty or reversed span to a zero word outside its own span, reports
        // this same message.
        testing::expect_error<CorefModelError>(
            [&] { coref_write(*document.storage(), prediction_of({{{4}, {{4, 5}}, {4}}, bad})); },
            "coref span crossed a sentence boundary");
        EXPECT_EQ(chain_texts(document), chains) << name;
        EXPECT_EQ(empty_word_texts(document), empties) << name;
    }
}

// Only regular words are inputs, so the input empty word 1.1 is skipped. Sentence ids stay
// document indexes, so the wordless sentence 1 leaves a gap. A missing speaker becomes _, while an
// empty one stays empty.
TEST(CorefDocumentWords, RegularWordsWithTheirSentencesAndSpeakers) {
    const Document document = coref_document({
        {{"a", "b"}, {}, std::string("Ann"), {{1, 1}}},
        {{}, {}, std::string("Bob"), {}},
        {{"c"}, {}, std::nullopt, {}},
        {{"d", "e"}, {}, std::string(""), {}},
    });
    const CorefDocumentWords inputs = coref_document_words(*document.storage());
    EXPECT_EQ(inputs.words, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(inputs.sentence_ids, (std::vector<std::uint64_t>{0, 0, 2, 3, 3}));
    EXPECT_EQ(inputs.speakers, (std::vector<std::string>{"Ann", "Ann", "_", "", ""}));
}

}  // namespace
}  // namespace quorvel::detail
