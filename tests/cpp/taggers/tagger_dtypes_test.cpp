// The taggers' "plain" weights stored as float64, float16 and bfloat16, and with two tensors alone stored
// as float64, and the entity tagger's weights stored as float16 beside the transformer: every word of every
// sentence gets labels its bundle's vocabularies hold, nearly always those of the 32-bit weights (float64
// is also checked against its own reference, with the other bundles).

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "quorvel/models.hpp"
#include "tagger_fixture.hpp"

namespace {

using quorvel::ModelBundle;
using quorvel::NERPlan;
using quorvel::POSPlan;
using quorvel::POSTag;
using tagger_test::fixture_dir;
using tagger_test::JsonValue;

// Each entry of `list` after the first `skip`, behind `field`.
void add_entries(std::set<std::string>& out, const std::string& field, const JsonValue& list, std::size_t skip = 0) {
    const auto& entries = list.as_array();
    for (std::size_t i = skip; i < entries.size(); ++i) out.insert(field + entries[i].as_string());
}

JsonValue assets_of(const ModelBundle& bundle) { return quorvel::detail::parse_json(bundle.assets_json()); }

using Labels = std::vector<std::vector<std::string>>;  // per word

// A word's labels field by field: "upos NOUN", "xpos _", "feats Number=Sing" (one per feature).
std::vector<std::string> pos_word(const std::string& upos, const std::string& xpos, const std::string& feats) {
    std::vector<std::string> out = {"upos " + upos, "xpos " + xpos};
    std::size_t start = 0;
    for (std::size_t bar; (bar = feats.find('|', start)) != std::string::npos; start = bar + 1) {
        out.push_back("feats " + feats.substr(start, bar - start));
    }
    out.push_back("feats " + feats.substr(start));
    return out;
}

// Every label the bundle's vocabularies can give.
std::set<std::string> pos_vocabulary(const ModelBundle& bundle) {
    const JsonValue assets = assets_of(bundle);
    const JsonValue& vocab = assets.at("vocab");
    std::set<std::string> out = {"xpos _", "feats _"};
    add_entries(out, "upos ", vocab.at("upos").at("_id2unit"));
    add_entries(out, "xpos ", vocab.at("xpos").at("_id2unit"));
    for (const auto& [feature, values] : vocab.at("feats").at("_id2unit").as_object()) {
        add_entries(out, "feats " + feature + "=", values);
    }
    return out;
}

Labels pos_labels(const std::filesystem::path& bundle, const std::vector<std::string>& words) {
    Labels out;
    for (const POSTag& tag : tagger_test::plan<POSPlan>(bundle).tag(words)) out.push_back(pos_word(tag.upos, tag.xpos, tag.feats));
    return out;
}

Labels pos_expected(const JsonValue& tags) {
    Labels out;
    for (const JsonValue& tag : tags.as_array()) {
        const auto& fields = tag.as_array();
        out.push_back(pos_word(fields[0].as_string(), fields[1].as_string(), fields[2].as_string()));
    }
    return out;
}

// The decoded column's tags; its ids 0 to 3 are never given.
std::set<std::string> ner_vocabulary(const ModelBundle& bundle) {
    std::set<std::string> out;
    add_entries(out, "", assets_of(bundle).at("vocab").at("tag").at("_id2unit").at("0"), 4);
    return out;
}

Labels ner_labels(const std::filesystem::path& bundle, const std::vector<std::string>& words) {
    Labels out;
    for (const std::string& tag : tagger_test::plan<NERPlan>(bundle).tag(words)) out.push_back({tag});
    return out;
}

Labels ner_expected(const JsonValue& tags) {
    Labels out;
    for (const std::string& tag : tagger_test::strings(tags)) out.push_back({tag});
    return out;
}

struct Model {
    const char* kind;
    const ModelBundle& (*bundle)(const std::filesystem::path&);
    std::set<std::string> (*vocabulary)(const ModelBundle&);
    Labels (*labels)(const std::filesystem::path&, const std::vector<std::string>&);
    Labels (*expected)(const JsonValue&);
    bool mixed;  // whether the kind has a "mixed" bundle
};

const Model kPOS{"pos", [](const std::filesystem::path& p) -> const ModelBundle& { return tagger_test::plan<POSPlan>(p).bundle(); },
                 pos_vocabulary, pos_labels, pos_expected, true};
const Model kNER{"ner", [](const std::filesystem::path& p) -> const ModelBundle& { return tagger_test::plan<NERPlan>(p).bundle(); },
                 ner_vocabulary, ner_labels, ner_expected, true};

// Every word of the reference's sentences gets labels of the bundle's vocabularies, and at least `share` of
// them all the reference's labels.
void expect_labels(const Model& model, const std::filesystem::path& path, const JsonValue& reference, double share) {
    const auto& sentences = reference.at("sentences").as_array();
    const auto& tags = reference.at("tags").as_array();
    const std::set<std::string> vocabulary = model.vocabulary(model.bundle(path));
    const std::string what = std::string(model.kind) + " " + path.filename().string();
    std::size_t words = 0;
    std::size_t agreeing = 0;
    for (std::size_t s = 0; s < sentences.size(); ++s) {
        const Labels got = model.labels(path, tagger_test::strings(sentences[s]));
        const Labels want = model.expected(tags[s]);
        ASSERT_EQ(got.size(), want.size()) << what << " sentence " << s;
        for (std::size_t w = 0; w < got.size(); ++w) {
            for (const std::string& label : got[w]) EXPECT_EQ(vocabulary.count(label), 1u) << what << ": " << label;
            agreeing += got[w] == want[w];
        }
        words += got.size();
    }
    EXPECT_GE(static_cast<double>(agreeing), share * static_cast<double>(words)) << what << ": " << agreeing << " of " << words;
}

TEST(TaggerDtypes, EveryFloatTypeGivesEveryWordItsLabels) {
    // Rounding moves a few close decisions away from those of the 32-bit weights, more the fewer bits. A
    // bundle with a few 32-bit values stored as float64 among float32 ones ("mixed") runs them as float32.
    const struct {
        const char* dtype;
        double agreeing;  // share of words whose labels all equal the 32-bit reference's, at least
    } dtypes[] = {{"float64", 0.99}, {"float16", 0.95}, {"bfloat16", 0.85}, {"mixed", 1.0}};
    for (const Model* model : {&kPOS, &kNER}) {
        for (const auto& stored : dtypes) {
            const bool mixed = std::string(stored.dtype) == "mixed";
            if (mixed && !model->mixed) continue;
            const auto path = fixture_dir(model->kind) / stored.dtype;
            std::size_t wider = 0;
            for (const quorvel::TensorDescriptor& tensor : model->bundle(path).tensors()) {
                if (mixed) {
                    wider += tensor.dtype == "float64";
                } else {
                    ASSERT_EQ(tensor.dtype, stored.dtype) << model->kind << " " << tensor.name;
                }
            }
            if (mixed) EXPECT_EQ(wider, 2u) << model->kind;
            expect_labels(*model, path, tagger_test::reference(model->kind).at("plain"), stored.agreeing);
        }
    }
}

TEST(TaggerDtypes, HalfPrecisionWeightsReadTheTransformerInTheirOwnType) {
    // The transformer gives 32-bit rows whatever the bundle stores; float16 taggers read them as float16,
    // beside their own character models.
    expect_labels(kNER, fixture_dir("ner") / "transformer_float16", tagger_test::reference("ner").at("transformer"), 0.95);
    expect_labels(kPOS, fixture_dir("pos") / "transformer_float16", tagger_test::reference("pos").at("transformer"), 0.95);
}

}  // namespace
