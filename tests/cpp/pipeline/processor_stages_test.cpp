/*
 * Checks the eleven stage classes against the processor registry. Each StageCase builds one
 * default-constructed stage, which has no bundle loaded. The tests check that its spec matches the
 * registry and that process and process_bulk refuse with ProcessorNotImplementedError. They also
 * check that typed operations refuse with a no-bundle message and that make_processor maps each
 * exact name to its class. Two local classes cover the base batch form, which runs a stage's own
 * process in order, and moving a stage, which leaves the source's spec intact.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "support/expect_error.hpp"
#include "quorvel/pipeline.hpp"

namespace quorvel {
namespace {

using quorvel::testing::expect_error;
using Names = std::vector<std::string>;

// Expected message when process or process_bulk is called on an unloaded stage.
std::string not_implemented(const std::string& name) {
    return "the '" + name + "' processor is registered but native inference is not implemented";
}

// Expected message when a typed operation such as identify or parse is called on an unloaded
// stage.
std::string no_bundle(const std::string& name) {
    return "the '" + name + "' processor has no loaded model bundle";
}

// One row per stage class: its unloaded form, made by the default constructor.
struct StageCase {
    std::string name;
    std::function<std::shared_ptr<Processor>()> make;
    // Held by reference, because typeid yields an object with static storage duration that
    // outlives the StageCase.
    const std::type_info& type;
};

template <class Stage>
StageCase stage_case(std::string name) {
    // The lambda captures nothing, so each call to make builds a fresh, separate stage of the
    // given class.
    return {std::move(name), [] { return std::make_shared<Stage>(); }, typeid(Stage)};
}

std::vector<StageCase> stage_cases() {
    return {
        stage_case<LangIDProcessor>("langid"),       stage_case<TokenizeProcessor>("tokenize"),
        stage_case<MWTProcessor>("mwt"),             stage_case<POSProcessor>("pos"),
        stage_case<LemmaProcessor>("lemma"),         stage_case<DepparseProcessor>("depparse"),
        stage_case<NERProcessor>("ner"),             stage_case<SentimentProcessor>("sentiment"),
        stage_case<ConstituencyProcessor>("constituency"), stage_case<CorefProcessor>("coref"),
        stage_case<MorphSegProcessor>("morphseg"),
    };
}

TEST(ProcessorStages, DefaultConstructedStagesMatchTheRegistryAndAreUnloaded) {
    const std::vector<ProcessorSpec> registry = processor_specs();
    const std::vector<StageCase> cases = stage_cases();
    ASSERT_EQ(cases.size(), registry.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::shared_ptr<Processor> stage = cases[i].make();
        EXPECT_EQ(stage->name(), registry[i].name);
        EXPECT_EQ(stage->requirements(), registry[i].requirements);
        EXPECT_EQ(stage->provides(), registry[i].provides);
        EXPECT_EQ(stage->module(), registry[i].module);
        EXPECT_FALSE(stage->implemented());
    }
}

TEST(ProcessorStages, UnloadedProcessFailsNamingTheStageAndLeavesOtherHandlesValid) {
    for (const StageCase& stage_row : stage_cases()) {
        SCOPED_TRACE(stage_row.name);
        const std::shared_ptr<Processor> stage = stage_row.make();
        Document document("Some text.");
        document.set_lang(std::string("en"));
        expect_error<ProcessorNotImplementedError>([&] { stage->process(document); },
                                                   not_implemented(stage_row.name));
        // The batch form holds two documents and still fails with the single-document message,
        // naming this stage.
        expect_error<ProcessorNotImplementedError>(
            [&] { stage->process_bulk({document, Document("other")}); }, not_implemented(stage_row.name));
        EXPECT_EQ(document.text(), "Some text.");
        EXPECT_EQ(document.lang(), std::optional<std::string>("en"));
    }
}

TEST(ProcessorStages, UnloadedBatchOfNoDocumentsComesBackEmpty) {
    for (const StageCase& stage_row : stage_cases()) {
        SCOPED_TRACE(stage_row.name);
        // Even an unloaded stage returns an empty result for an empty batch instead of failing.
        EXPECT_TRUE(stage_row.make()->process_bulk({}).empty());
    }
}

TEST(ProcessorStages, TypedOperationsOfUnloadedStagesFailWithTheirOwnMessage) {
    // These stages are const objects, so every typed operation called below is a const member.
    const LangIDProcessor langid;
    const TokenizeProcessor tokenize;
    const MWTProcessor mwt;
    const LemmaProcessor lemma;
    const NERProcessor ner;
    const SentimentProcessor sentiment;
    const ConstituencyProcessor constituency;
    const CorefProcessor coref;
    const MorphSegProcessor morphseg;
    // The first element of each pair names the stage whose message must appear. A stage with
    // several operations has several rows, so each of its operations is checked on its own.
    const std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {"langid", [&] { langid.identify("text"); }},
        {"langid", [&] { langid.identify_many({"a", "b"}); }},
        {"tokenize", [&] { tokenize.predict_labels("text"); }},
        {"mwt", [&] { mwt.expand("du"); }},
        {"lemma", [&] { lemma.lemmatize("dogs", std::string("NOUN")); }},
        {"lemma", [&] { lemma.lemmatize("dogs", std::nullopt); }},
        {"ner", [&] { ner.tag({"Paris"}); }},
        {"sentiment", [&] { sentiment.classify({"good"}); }},
        {"sentiment", [&] { sentiment.classify_many({{"good"}}, 5000); }},
        {"constituency", [&] { constituency.uses_xpos(); }},
        {"constituency", [&] { constituency.parse({"a"}, {"DT"}); }},
        {"constituency", [&] { constituency.parse_many({{"a"}}, {{"DT"}}); }},
        {"coref", [&] { coref.predicts_singletons(); }},
        {"coref", [&] { coref.predicts_zero_anaphora(); }},
        {"morphseg", [&] { morphseg.segment("unhappy"); }},
        {"morphseg", [&] { morphseg.segment_many({"unhappy"}); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        expect_error<ProcessorNotImplementedError>(call, no_bundle(name));
    }
}

TEST(ProcessorStages, UnloadedStagesHaveNoBundlePathAndLangIDNoSubset) {
    EXPECT_FALSE(LangIDProcessor().bundle_path().has_value());
    EXPECT_FALSE(TokenizeProcessor().bundle_path().has_value());
    EXPECT_FALSE(MWTProcessor().bundle_path().has_value());
    EXPECT_FALSE(POSProcessor().bundle_path().has_value());
    EXPECT_FALSE(LemmaProcessor().bundle_path().has_value());
    EXPECT_FALSE(DepparseProcessor().bundle_path().has_value());
    EXPECT_FALSE(NERProcessor().bundle_path().has_value());
    EXPECT_FALSE(SentimentProcessor().bundle_path().has_value());
    EXPECT_FALSE(ConstituencyProcessor().bundle_path().has_value());
    EXPECT_FALSE(CorefProcessor().bundle_path().has_value());
    EXPECT_FALSE(MorphSegProcessor().bundle_path().has_value());
    // Besides having no bundle path, an unloaded langid stage has an empty language subset.
    EXPECT_TRUE(LangIDProcessor().language_subset().empty());
}

TEST(ProcessorStages, FactoryMakesTheStageClassOfEachName) {
    for (const StageCase& stage_row : stage_cases()) {
        SCOPED_TRACE(stage_row.name);
        const std::shared_ptr<Processor> stage = make_processor(stage_row.name);
        // The stage is bound to a Processor reference, so typeid reports the dynamic class of the
        // object, not the type of the shared_ptr.
        const Processor& object = *stage;
        EXPECT_EQ(typeid(object), stage_row.type);
        EXPECT_EQ(stage->name(), stage_row.name);
        EXPECT_FALSE(stage->implemented());
    }
    // Spells out one factory stage in full as a direct check, beside the registry-driven
    // comparison in the other test.
    const std::shared_ptr<Processor> pos = make_processor("pos");
    EXPECT_EQ(pos->requirements(), Names{"tokenize"});
    EXPECT_EQ(pos->provides(), Names{"pos"});
    EXPECT_EQ(pos->module(), "ud");
}

TEST(ProcessorStages, FactoryRefusesNamesOutsideTheRegistryVerbatim) {
    // Lookup is exact. Case changes, leading or trailing spaces, the empty name, a comma list and
    // an unknown word are all refused. The message quotes the name exactly as given.
    for (const std::string name : {"POS", " pos", "pos ", "", "Tokenize", "tokenize,pos", "parser"}) {
        SCOPED_TRACE(name);
        expect_error<std::invalid_argument>([&] { make_processor(name); },
                                            "unknown processor: '" + name + "'");
    }
}

// A stage that overrides only process: the base batch form must run it on each
// document, in order, and hand back what it returned.
class RecordingProcessor : public Processor {
public:
    RecordingProcessor() : Processor(make_processor_spec("recording", {}, "ud")) {}
    // Reports itself implemented, unlike the unloaded stages above.
    bool implemented() const override { return true; }
    Document process(Document document) const override {
        calls.push_back(document.text());
        document.set_lang("seen " + document.text());
        return document;
    }
    // Mutable, so the const process can still record the text of each document it sees.
    mutable std::vector<std::string> calls;
};

TEST(ProcessorStages, BaseBatchFormRunsTheStagesOwnProcessInOrder) {
    const RecordingProcessor stage;
    const std::vector<Document> inputs = {Document("one"), Document("two"), Document("three")};
    const std::vector<Document> outputs = stage.process_bulk(inputs);
    EXPECT_EQ(stage.calls, (Names{"one", "two", "three"}));
    ASSERT_EQ(outputs.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // Each output shares storage with its input, so the language set inside process is visible
        // through inputs[i].
        EXPECT_TRUE(outputs[i].same_storage(inputs[i]));
        EXPECT_EQ(inputs[i].lang(), std::optional<std::string>("seen " + inputs[i].text()));
    }
}

// Moving a stage copies its ProcessorSpec, so a moved-from stage still names itself.
TEST(ProcessorStages, MovingAStageLeavesTheSourceProcessorSpecIntact) {
    LemmaProcessor source;
    const LemmaProcessor target = std::move(source);
    EXPECT_EQ(target.name(), "lemma");
    EXPECT_EQ(source.name(), "lemma");  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(source.requirements(), Names{"tokenize"});
}

}  // namespace
}  // namespace quorvel
