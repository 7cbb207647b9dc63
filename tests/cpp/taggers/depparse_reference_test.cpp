// The dependency parser against its eager reference on random-weight bundles: scores, trees and relations
// of single sentences, documents, and budgeted batches across documents; and bundles stored in every
// floating-point type, or in two at once.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>

#include "encoders/native_charlm.hpp"
#include "models/taggers/depparse_impl.hpp"
#include "quorvel/models.hpp"
#include "support/all_close.hpp"
#include "tagger_fixture.hpp"

namespace {

using quorvel::DependencyPrediction;
using quorvel::DepparsePlan;
using quorvel::DepparseWord;
using quorvel::Document;
using tagger_test::fixture_dir;
using tagger_test::JsonValue;

const DepparsePlan& plan(const std::string& name) { return tagger_test::plan<DepparsePlan>(fixture_dir("depparse") / name); }

// An absent key and an explicit JSON null both give nullopt.
std::optional<std::string> optional_string(const JsonValue& record, const char* key) {
    const JsonValue* value = record.find(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    return value->as_string();
}

std::vector<DepparseWord> parser_words(const JsonValue& sentence) {
    std::vector<DepparseWord> words;
    for (const JsonValue& record : sentence.as_array()) {
        words.push_back({record.at("text").as_string(), optional_string(record, "lemma"), optional_string(record, "upos"),
                         optional_string(record, "xpos"), optional_string(record, "feats")});
    }
    return words;
}

// Each prediction becomes "head:deprel ", so a whole parse compares as one string with a readable
// difference.
std::string describe(const std::vector<DependencyPrediction>& predictions) {
    std::string out;
    for (const DependencyPrediction& p : predictions) out += std::to_string(p.head) + ":" + p.deprel + " ";
    return out;
}

// The reference writes each word's parse as a pair of its head and its relation.
std::string describe(const JsonValue& parse) {
    std::string out;
    for (const JsonValue& p : parse.as_array()) {
        out += std::to_string(p.as_array()[0].as_integer()) + ":" + p.as_array()[1].as_string() + " ";
    }
    return out;
}

// A document of the records' sentences, every word its own token.
Document document_of(const std::vector<std::vector<DepparseWord>>& sentences) {
    std::vector<quorvel::SentenceInput> inputs;
    for (const auto& words : sentences) {
        quorvel::SentenceInput sentence;
        for (std::size_t i = 0; i < words.size(); ++i) {
            // Token ids start at 1, matching the heads, in which 0 is the root.
            quorvel::TokenInput token = quorvel::testing::make_token(static_cast<int>(i) + 1, words[i].text);
            token.words[0].lemma = words[i].lemma;
            token.words[0].upos = words[i].upos;
            token.words[0].xpos = words[i].xpos;
            token.words[0].feats = words[i].feats;
            sentence.tokens.push_back(std::move(token));
        }
        inputs.push_back(std::move(sentence));
    }
    return Document("", std::move(inputs));
}

std::string written(const Document& document) {
    std::string out;
    const auto sentences = document.sentences();
    for (std::size_t s = 0; s < sentences.size(); ++s) {
        const auto words = sentences.at(static_cast<std::int64_t>(s)).words();
        for (std::size_t w = 0; w < words.size(); ++w) {
            const quorvel::Word word = words.at(static_cast<std::int64_t>(w));
            out += std::to_string(word.head().value_or(-1)) + ":" + word.deprel().value_or("<none>") + " ";
        }
        out += "\n";
    }
    return out;
}

class DepparseReference : public ::testing::TestWithParam<std::string> {
protected:
    const JsonValue& expected() const { return tagger_test::reference("depparse").at(GetParam()); }

    std::vector<std::vector<DepparseWord>> sentences() const {
        std::vector<std::vector<DepparseWord>> out;
        for (const JsonValue& sentence : expected().at("sentences").as_array()) out.push_back(parser_words(sentence));
        return out;
    }

    std::string expected_parses() const {
        std::string out;
        for (const JsonValue& parse : expected().at("parses").as_array()) out += describe(parse) + "\n";
        return out;
    }
};

// Scores equal within 1e-5 where finite, and impossible (minus infinity) at the same entries.
::testing::AssertionResult scores_close(const std::vector<float>& actual, const float* expected, std::size_t n) {
    std::vector<double> a(actual.begin(), actual.end());
    std::vector<double> e(expected, expected + n);
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isinf(a[i]) || std::isinf(e[i])) {
            if (a[i] != e[i]) return ::testing::AssertionFailure() << "infinity differs at " << i << ": " << a[i] << " vs " << e[i];
            a[i] = e[i] = 0.0;
        }
    }
    return quorvel::testing::all_close(a, e, 1e-5);
}

// The scores of the bundle's reference sentences against the reference's; `before` runs ahead of each.
void expect_reference_scores(const std::string& name,
                             const std::function<void(const std::vector<DepparseWord>&)>& before = {}) {
    const auto path = fixture_dir("depparse") / name;
    const JsonValue& expected = tagger_test::reference("depparse").at(name);
    std::ifstream file(path / "scores.bin", std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto* values = reinterpret_cast<const float*>(bytes.data());
    const DepparsePlan::Impl impl(path, false);
    const auto sentences = expected.at("sentences").as_array();
    // At least five entries are required, so the comparison cannot pass empty.
    ASSERT_GE(expected.at("scores").as_array().size(), 5u);
    for (const JsonValue& entry : expected.at("scores").as_array()) {
        const auto words = parser_words(sentences[static_cast<std::size_t>(entry.at("sentence").as_integer())]);
        // The shared-language-model test uses this hook to run the tagger before each sentence is
        // scored.
        if (before) before(words);
        const auto ids = impl.sentence_ids(words);
        // The false form is the one the many-batches test below takes as one sentence at a time.
        const auto scores = impl.network.scores({&ids}, false).front();
        const auto n = static_cast<std::size_t>(entry.at("positions").as_integer());
        const auto classes = static_cast<std::size_t>(entry.at("classes").as_integer());
        ASSERT_EQ(scores.positions, n);
        ASSERT_EQ(scores.classes, classes);
        const float* arcs = values + entry.at("offset").as_integer();
        EXPECT_TRUE(scores_close(scores.arcs, arcs, n * n)) << "sentence " << entry.at("sentence").as_integer();
        EXPECT_TRUE(scores_close(scores.relations, arcs + n * n, n * n * classes));
    }
}

TEST_P(DepparseReference, ScoresEqualTheReference) { expect_reference_scores(GetParam()); }

// Trees are compared as written head:relation strings, sentence by sentence.
TEST_P(DepparseReference, TreesEqualTheReference) {
    const auto all = sentences();
    const auto& parses = expected().at("parses").as_array();
    // Some first trees broke the head constraint, so repairs are compared too.
    EXPECT_GE(expected().at("repaired").as_array().size(), 2u);
    for (std::size_t s = 0; s < all.size(); ++s) {
        EXPECT_EQ(describe(plan(GetParam()).parse(all[s])), describe(parses[s])) << "sentence " << s;
    }
}

TEST_P(DepparseReference, DocumentsAndBatchesEqualTheReference) {
    const auto all = sentences();
    // Several documents whose sentences, sorted by length, fill budgeted batches across document bounds.
    std::vector<Document> single;
    std::vector<Document> bulk;
    // Documents of seven sentences each, the last holding the rest; 17 sentences, for example,
    // make documents of 7, 7 and 3. Each document is parsed alone once and also within the bulk
    // call.
    for (std::size_t start = 0; start < all.size(); start += 7) {
        const std::vector<std::vector<DepparseWord>> part(all.begin() + static_cast<std::ptrdiff_t>(start),
                                                          all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), start + 7)));
        single.push_back(plan(GetParam()).process(document_of(part)));
        bulk.push_back(document_of(part));
    }
    const std::vector<Document> returned = plan(GetParam()).process_bulk(bulk);
    std::string processed;
    std::string batched;
    for (std::size_t d = 0; d < bulk.size(); ++d) {
        // process_bulk writes into the documents it is given rather than into copies.
        EXPECT_TRUE(returned[d].same_storage(bulk[d]));
        processed += written(single[d]);
        batched += written(returned[d]);
    }
    // Both the per-document and the bulk results must equal the reference trees as one text in
    // sentence order.
    EXPECT_EQ(processed, expected_parses());
    EXPECT_EQ(batched, expected_parses());
}

TEST_P(DepparseReference, ManyBatchesScoreAsOneSentenceAtATime) {
    // The reference sentences over and over, in an order of mixed lengths, until they hold more positions
    // than one run of the network takes: they are spread over several runs and scoring groups.
    const auto all = sentences();
    std::vector<std::vector<DepparseWord>> many;
    std::size_t positions = 0;
    // Each sentence counts its words plus one root position, and rounds repeat until there are at
    // least 1200 positions. With 7 sentences, (s*5 + round) % 7 gives the order 0, 5, 3, 1, 6, 4,
    // 2 in round 0, and each later round shifts every index by one.
    for (std::size_t round = 0; positions < 1200; ++round) {
        for (std::size_t s = 0; s < all.size(); ++s) {
            many.push_back(all[(s * 5 + round) % all.size()]);
            positions += many.back().size() + 1;
        }
    }
    const DepparsePlan::Impl impl(fixture_dir("depparse") / GetParam(), false);
    std::vector<quorvel::detail::DepparseSentenceIds> ids;
    for (const auto& words : many) ids.push_back(impl.sentence_ids(words));
    std::vector<const quorvel::detail::DepparseSentenceIds*> inputs;
    for (const auto& sentence : ids) inputs.push_back(&sentence);
    // The same inputs are scored in the true form and in the false form, and are compared entry by
    // entry, lengths first.
    const auto batched = impl.network.scores(inputs, true);
    const auto single = impl.network.scores(inputs, false);
    for (std::size_t s = 0; s < many.size(); ++s) {
        ASSERT_EQ(batched[s].positions, single[s].positions) << "sentence " << s;
        EXPECT_TRUE(scores_close(batched[s].arcs, single[s].arcs.data(), single[s].arcs.size())) << "sentence " << s;
        EXPECT_TRUE(scores_close(batched[s].relations, single[s].relations.data(), single[s].relations.size()))
            << "sentence " << s;
    }
    // All the sentences as one document through process_bulk must write the same trees as parsing
    // each sentence alone.
    const Document parsed = plan(GetParam()).process_bulk({document_of(many)}).front();
    std::string one_at_a_time;
    for (const auto& words : many) {
        for (const DependencyPrediction& p : plan(GetParam()).parse(words)) one_at_a_time += describe({p});
        one_at_a_time += "\n";
    }
    EXPECT_EQ(written(parsed), one_at_a_time);
}

INSTANTIATE_TEST_SUITE_P(Bundles, DepparseReference, ::testing::Values("plain", "composite", "float64", "charlm", "encoders",
                                                                         "transformer"));

std::vector<std::string> texts_of(const std::vector<DepparseWord>& words) {
    std::vector<std::string> texts;
    for (const DepparseWord& word : words) texts.push_back(word.text);
    return texts;
}

// The tagger's bundle carries the parser's pair of language models, as a language's packages do: the
// tagger leaves the parser the rows of both its models, and the parser's scores and trees stay the
// reference's.
TEST(DepparseSharedLanguageModels, ParsesAfterATaggerAsTheReference) {
    // A character language model is built from one direction of a bundle's charlm assets, reading
    // the tensors whose names start with charmodel_ followed by that direction.
    const auto model = [](const std::filesystem::path& directory, const char* direction) {
        auto bundle = std::make_shared<quorvel::ModelBundle>(directory, false);
        const JsonValue assets = quorvel::detail::parse_json(bundle->assets_json());
        return quorvel::detail::NativeCharLM(bundle, std::string("charmodel_") + direction + ".",
                                             assets.at("charlm").at(direction));
    };
    const auto tagger_path = fixture_dir("pos") / "charlm";
    for (const char* direction : {"forward", "backward"}) {
        // The tagger's forward and backward models must share their weights with the parser's
        // before the comparison below means anything.
        ASSERT_TRUE(model(tagger_path, direction).shares_weights_with(model(fixture_dir("depparse") / "charlm", direction)));
    }
    const auto& tagger = tagger_test::plan<quorvel::POSPlan>(tagger_path);

    expect_reference_scores("charlm", [&](const std::vector<DepparseWord>& words) { tagger.tag(texts_of(words)); });

    std::vector<std::vector<DepparseWord>> all;
    std::string expected;
    const JsonValue& reference = tagger_test::reference("depparse").at("charlm");
    for (const JsonValue& sentence : reference.at("sentences").as_array()) all.push_back(parser_words(sentence));
    for (const JsonValue& parse : reference.at("parses").as_array()) expected += describe(parse) + "\n";
    // The tagger reads the sentences as one document, the parser as several.
    tagger.process(document_of(all));
    std::vector<Document> documents;
    for (std::size_t start = 0; start < all.size(); start += 5) {
        documents.push_back(document_of({all.begin() + static_cast<std::ptrdiff_t>(start),
                                         all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), start + 5))}));
    }
    std::string parsed;
    for (const Document& document : plan("charlm").process_bulk(documents)) parsed += written(document);
    EXPECT_EQ(parsed, expected);
}

bool single_rooted_tree(const std::vector<DependencyPrediction>& predictions) {
    const std::size_t n = predictions.size();
    std::size_t roots = 0;
    for (std::size_t i = 0; i < n; ++i) {
        roots += predictions[i].head == 0;
        std::size_t node = i + 1;
        for (std::size_t steps = 0; node != 0 && steps <= n; ++steps) {
            const std::int32_t head = predictions[node - 1].head;
            if (head < 0 || static_cast<std::size_t>(head) > n) return false;
            node = static_cast<std::size_t>(head);
        }
        if (node != 0) return false;
    }
    return roots == 1;
}

TEST(DepparseDtypes, HalfPrecisionBundlesParseEverySentence) {
    // Scores of any floating-point type are read as 32-bit floats before decoding; the transformer's 32-bit
    // rows are read in the parser's own type.
    const struct {
        const char* bundle;
        const char* sentences;  // the variant whose reference sentences are parsed
    } cases[] = {{"float16", "small"}, {"bfloat16", "small"}, {"float64", "small"}, {"transformer_float16", "transformer"}};
    // Each case parses the reference sentences of the named variant; only the shape of each tree
    // is checked, never the reference's relations.
    for (const auto& c : cases) {
        for (const JsonValue& sentence : tagger_test::reference("depparse").at(c.sentences).at("sentences").as_array()) {
            const auto words = parser_words(sentence);
            const auto predictions = plan(c.bundle).parse(words);
            ASSERT_EQ(predictions.size(), words.size()) << c.bundle;
            EXPECT_TRUE(single_rooted_tree(predictions)) << c.bundle << ": " << describe(predictions);
        }
    }
}

TEST(DepparseDtypes, TwoTensorsStoredWiderParseAsTheirFloat32Bundle) {
    // "mixed" is "small" with two of its float32 tensors stored as float64; converted back once at load,
    // they give the very trees and relations of "small", one sentence at a time and in batches.
    std::size_t wider = 0;
    // Exactly two tensors of "mixed" must be stored as float64, so the comparison really covers
    // the wider storage type.
    for (const quorvel::TensorDescriptor& tensor : plan("mixed").bundle().tensors()) wider += tensor.dtype == "float64";
    EXPECT_EQ(wider, 2u);
    std::vector<std::vector<DepparseWord>> all;
    for (const JsonValue& sentence : tagger_test::reference("depparse").at("small").at("sentences").as_array()) {
        all.push_back(parser_words(sentence));
        EXPECT_EQ(describe(plan("mixed").parse(all.back())), describe(plan("small").parse(all.back())));
    }
    // The batched result is checked too, beside the sentence-by-sentence check above.
    EXPECT_EQ(written(plan("mixed").process_bulk({document_of(all)}).front()),
              written(plan("small").process_bulk({document_of(all)}).front()));
}

}  // namespace
