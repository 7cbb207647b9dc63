// The part-of-speech tagger against its eager reference on random-weight bundles: word lists, documents
// sentence by sentence, and batches across documents.

#include <gtest/gtest.h>

#include "quorvel/models.hpp"
#include "tagger_fixture.hpp"

namespace {

using quorvel::Document;
using quorvel::POSPlan;
using quorvel::POSTag;
using tagger_test::JsonValue;

const POSPlan& plan(const std::string& name) { return tagger_test::plan<POSPlan>(tagger_test::fixture_dir("pos") / name); }

std::string describe(const POSTag& tag) { return tag.upos + " " + tag.xpos + " " + tag.feats; }

std::string describe(const JsonValue& tag) {
    const auto& parts = tag.as_array();
    return parts[0].as_string() + " " + parts[1].as_string() + " " + parts[2].as_string();
}

// Each word's three fields as written into a document, "_" for none.
std::vector<std::string> written(const std::vector<Document>& documents) {
    std::vector<std::string> out;
    for (const Document& document : documents) {
        const auto words = document.words();
        for (std::size_t i = 0; i < words.size(); ++i) {
            const quorvel::Word word = words.at(static_cast<std::int64_t>(i));
            out.push_back(word.upos().value_or("_") + " " + word.xpos().value_or("_") + " " + word.feats().value_or("_"));
        }
    }
    return out;
}

class POSReference : public ::testing::TestWithParam<std::string> {
protected:
    const JsonValue& expected() const { return tagger_test::reference("pos").at(GetParam()); }

    std::vector<std::vector<std::string>> sentences() const {
        std::vector<std::vector<std::string>> out;
        for (const JsonValue& sentence : expected().at("sentences").as_array()) out.push_back(tagger_test::strings(sentence));
        return out;
    }

    std::vector<std::string> expected_tags() const {
        std::vector<std::string> out;
        for (const JsonValue& sentence : expected().at("tags").as_array()) {
            for (const JsonValue& tag : sentence.as_array()) out.push_back(describe(tag));
        }
        return out;
    }
};

TEST_P(POSReference, TagsEqualTheReference) {
    const auto& sentences = expected().at("sentences").as_array();
    const auto& tags = expected().at("tags").as_array();
    ASSERT_EQ(sentences.size(), tags.size());
    for (std::size_t s = 0; s < sentences.size(); ++s) {
        const auto words = tagger_test::strings(sentences[s]);
        const std::vector<POSTag> got = plan(GetParam()).tag(words);
        ASSERT_EQ(got.size(), words.size());
        for (std::size_t w = 0; w < words.size(); ++w) {
            EXPECT_EQ(describe(got[w]), describe(tags[s].as_array()[w])) << "sentence " << s << " word " << words[w];
        }
    }
}

TEST_P(POSReference, DocumentsAndBatchesEqualTheReference) {
    // Documents of 1 to 9 sentences; the "plain" bundle cuts batches by both its count and its token budget.
    const std::vector<std::size_t> per_document = {3, 1, 9, 2, 5};
    std::vector<Document> single = tagger_test::documents_of(sentences(), per_document);
    for (Document& document : single) document = plan(GetParam()).process(document);
    EXPECT_EQ(written(single), expected_tags());

    std::vector<Document> bulk = tagger_test::documents_of(sentences(), per_document);
    const std::vector<Document> returned = plan(GetParam()).process_bulk(bulk);
    ASSERT_EQ(returned.size(), bulk.size());
    for (std::size_t d = 0; d < bulk.size(); ++d) EXPECT_TRUE(returned[d].same_storage(bulk[d]));
    EXPECT_EQ(written(returned), expected_tags());
}

TEST_P(POSReference, ManyRunsEqualTheReference) {
    // The reference sentences over and over, in an order of mixed lengths, until they hold more words than
    // one run of the tagger takes: one document spread over several runs still tags as the reference.
    const auto all = sentences();
    const auto& tags = expected().at("tags").as_array();
    std::vector<std::vector<std::string>> many;
    std::vector<std::string> expected_many;
    std::size_t words = 0;
    for (std::size_t round = 0; words < 2500; ++round) {
        for (std::size_t s = 0; s < all.size(); ++s) {
            const std::size_t pick = (s * 5 + round) % all.size();
            many.push_back(all[pick]);
            for (const JsonValue& tag : tags[pick].as_array()) expected_many.push_back(describe(tag));
            words += all[pick].size();
        }
    }
    const std::vector<Document> one = plan(GetParam()).process_bulk(tagger_test::documents_of(many, {many.size()}));
    EXPECT_EQ(written(one), expected_many);
}

INSTANTIATE_TEST_SUITE_P(Bundles, POSReference, ::testing::Values("plain", "composite", "bare", "float64", "charlm",
                                                                    "encoders", "transformer"));

}  // namespace
