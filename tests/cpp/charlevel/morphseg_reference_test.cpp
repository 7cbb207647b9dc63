// Morphological segmentation against its eager reference on a random-weight bundle of a trained model's
// size, against known answers on crafted weights, and over documents.

#include <ATen/Parallel.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "charlevel_fixture.hpp"
#include "support/expect_error.hpp"

namespace {

using charlevel_test::morphseg;
using charlevel_test::reference;
using charlevel_test::strings;
using quorvel::Document;
using Morphemes = std::vector<std::string>;

// The crafted segmenter: most letters copy, "n" copies and ends a morpheme, "-" is deleted, "k" spells
// "<UNK>", "y" copies, ends a morpheme and adds "s"; "q" predicts the padding entry; unknown characters copy.
const quorvel::MorphSegPlan& crafted() { return morphseg("actions"); }

// One sentence per list, one token and word per string.
Document document_of(const std::vector<std::vector<std::string>>& sentences) {
    std::string text;
    std::vector<quorvel::SentenceInput> inputs;
    for (const auto& words : sentences) {
        quorvel::SentenceInput sentence;
        std::int32_t id = 0;
        for (const std::string& word : words) {
            quorvel::TokenInput token;
            token.id_start = token.id_end = ++id;
            token.text = word;
            quorvel::WordInput input;
            input.id = id;
            input.text = word;
            input.morphemes = {"old"};
            token.words.push_back(input);
            sentence.tokens.push_back(token);
            text += word + " ";
        }
        inputs.push_back(sentence);
    }
    return Document(text, inputs);
}

std::vector<Morphemes> morphemes_of(const Document& document) {
    std::vector<Morphemes> out;
    for (const quorvel::Word& word : document.words()) out.push_back(word.morphemes());
    return out;
}

TEST(MorphSegReference, SegmentationsEqualTheReference) {
    const auto& expected = reference().at("morphseg").at("realistic");
    const std::vector<std::string> words = strings(expected.at("words"));
    std::vector<Morphemes> morphemes;
    for (const auto& entry : expected.at("morphemes").as_array()) morphemes.push_back(strings(entry));
    const std::vector<Morphemes> result = morphseg("realistic").segment_many(words);
    ASSERT_EQ(result.size(), words.size());
    for (std::size_t i = 0; i < words.size(); ++i) EXPECT_EQ(result[i], morphemes[i]) << words[i];
    for (std::size_t i = 0; i < words.size(); i += 7) EXPECT_EQ(morphseg("realistic").segment(words[i]), morphemes[i]);
}

// Words sharing prefixes and suffixes share first-layer work; each must still get its own morphemes,
// whatever else is segmented with it and however the words fall into chunks.
TEST(MorphSegReference, WordsSharingAffixesEqualTheReference) {
    const auto& expected = reference().at("morphseg").at("affixes");
    const std::vector<std::string> words = strings(expected.at("words"));
    std::vector<Morphemes> morphemes;
    for (const auto& entry : expected.at("morphemes").as_array()) morphemes.push_back(strings(entry));
    const auto& plan = morphseg("realistic");
    const std::vector<Morphemes> all = plan.segment_many(words);
    ASSERT_EQ(all.size(), words.size());
    for (std::size_t i = 0; i < words.size(); ++i) EXPECT_EQ(all[i], morphemes[i]) << words[i];
    // Every third word, in reverse: other neighbours, other chunks.
    std::vector<std::string> some;
    std::vector<Morphemes> some_expected;
    for (std::size_t i = words.size(); i-- > 0;) {
        if (i % 3 == 0) {
            some.push_back(words[i]);
            some_expected.push_back(morphemes[i]);
        }
    }
    EXPECT_EQ(plan.segment_many(some), some_expected);
    for (std::size_t i = 0; i < words.size(); i += 11) EXPECT_EQ(plan.segment(words[i]), morphemes[i]) << words[i];

    // With several intra-op threads the chunks run side by side.
    const int threads = at::get_num_threads();
    at::set_num_threads(3);
    const std::vector<Morphemes> threaded = plan.segment_many(words);
    at::set_num_threads(threads);
    EXPECT_EQ(threaded, all);
}

TEST(MorphSegCrafted, EachCharacterGetsItsAction) {
    const std::vector<std::pair<std::string, Morphemes>> cases = {
        {"unbox", {"un", "box"}},
        {"UNBOX", {"un", "box"}},              // case-folded before lookup, and copied folded
        {"re-run", {"rerun", ""}},             // "-" is dropped; a final separator leaves an empty morpheme
        {"\xEF\xAC\x81n", {"fin", ""}},        // the ligature fi becomes two unknown letters that copy
        {"Stra\xC3\x9F" "e", {"strasse"}},     // sharp s folds to "ss"
        {"--", {""}},                          // everything deleted: one empty morpheme
        {"k", {"<UNK>"}},
        {"boy", {"boy", "s"}},
        {"xn-y", {"xn", "y", "s"}},
        {"", {}},
        {"a\xFF", {"a\xEF\xBF\xBD"}},          // ill-formed bytes are normalised to U+FFFD
    };
    std::vector<std::string> words;
    std::vector<Morphemes> expected;
    for (const auto& [word, morphemes] : cases) {
        EXPECT_EQ(crafted().segment(word), morphemes) << word;
        words.push_back(word);
        expected.push_back(morphemes);
    }
    // Batches of two words of one length: results still come back in input order.
    EXPECT_EQ(crafted().segment_many(words), expected);
    EXPECT_TRUE(crafted().segment_many({}).empty());
    quorvel::testing::expect_error<quorvel::MorphSegModelError>(
        [] { crafted().segment_many({"box", "aq"}); },
        "MorphSeg classifier predicted a padding or out-of-range action");
}

TEST(MorphSegDocuments, EveryWordGetsItsMorphemes) {
    const Document document = document_of({{"unbox", "the", "BOXES"}, {"re-run", "k"}});
    const Document result = crafted().process(document);
    EXPECT_TRUE(result.same_storage(document));
    EXPECT_EQ(morphemes_of(document),
              (std::vector<Morphemes>{{"un", "box"}, {"the"}, {"boxes"}, {"rerun", ""}, {"<UNK>"}}));
}

TEST(MorphSegDocuments, BulkEqualsOneByOne) {
    const std::vector<std::vector<std::vector<std::string>>> texts = {
        {{"Unboxing", "state-of-the-art", "Ölkännchen"}}, {}, {{"a"}, {"running", "ran", "runs", "Running"}},
        {{"\xEF\xAC\x81nest", "x"}}};
    std::vector<Document> singles;
    std::vector<Document> batch;
    for (const auto& sentences : texts) {
        singles.push_back(morphseg("realistic").process(document_of(sentences)));
        batch.push_back(document_of(sentences));
    }
    const std::vector<Document> results = morphseg("realistic").process_bulk(batch);
    ASSERT_EQ(results.size(), texts.size());
    for (std::size_t d = 0; d < texts.size(); ++d) {
        EXPECT_TRUE(results[d].same_storage(batch[d]));
        EXPECT_EQ(morphemes_of(results[d]), morphemes_of(singles[d])) << d;
    }
    EXPECT_TRUE(morphseg("realistic").process_bulk({}).empty());
}

TEST(MorphSegDocuments, AFailingWordLeavesEveryDocumentAsItWas) {
    const std::vector<Document> documents = {document_of({{"unbox"}}), document_of({{"box", "aq"}})};
    quorvel::testing::expect_error<quorvel::MorphSegModelError>(
        [&] { crafted().process_bulk(documents); }, "MorphSeg classifier predicted a padding or out-of-range action");
    quorvel::testing::expect_error<quorvel::MorphSegModelError>(
        [&] { crafted().process(documents[1]); }, "MorphSeg classifier predicted a padding or out-of-range action");
    for (const Document& document : documents) {
        for (const Morphemes& morphemes : morphemes_of(document)) EXPECT_EQ(morphemes, Morphemes{"old"});
    }
}

}  // namespace
