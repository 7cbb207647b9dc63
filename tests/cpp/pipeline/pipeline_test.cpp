/*
 * Checks Pipeline construction and processing without a model directory, so no index is read and
 * every stage is built unloaded. The tests pin the order of the configuration checks and the rule
 * that a stage's prerequisites must come earlier in the list. They also cover the exact stage type
 * for each name, where processing fails, UTF-8 checks before any stage, and pass-through when
 * there are no stages. The rest covers the one-package and mapped forms, and copies that share
 * their stages. make_pipeline and make_mapped_pipeline differ only in which constructor form they
 * call.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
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
using Packages = std::map<std::string, std::string>;

// Each name here finds its prerequisites earlier in the list, so this order passes the requirement
// check.
const Names default_names = {"tokenize", "mwt", "pos", "lemma", "depparse"};

Pipeline make_pipeline(std::string language, Names names, std::string package = "default",
                       std::string resources_version = "1.14.0") {
    return Pipeline(std::move(language), std::move(names), std::move(package), std::nullopt,
                    std::move(resources_version), false, {});
}

Pipeline make_mapped_pipeline(Names names, Packages packages) {
    return Pipeline("en", std::move(names), std::move(packages), std::nullopt, "1.14.0", false, {});
}

struct ConfigurationCase {
    std::string what;
    std::string language;
    Names names;
    std::optional<Packages> packages;  // the mapping form when present
    // Used only when packages is empty; the mapped form ignores it.
    std::string package;
    std::string resources_version;
    std::string message;
};

TEST(Pipeline, BadConfigurationsFailWithTheirMessageInCheckOrder) {
    // The cases fix the order of checks. Language comes first, then package, then resources
    // version. Repeated names follow, then the package map, walked in std::map key order, then
    // unknown names. For example, with {tokenize: "", ner: "conll03"}, "ner" sorts first, so the
    // unrequested-processor error wins over the empty-package one. A repeated unknown name is
    // reported as a repeat.
    const std::vector<ConfigurationCase> cases = {
        {"empty language", "", {"tokenize"}, std::nullopt, "default", "1.14.0",
         "a pipeline language is required"},
        {"empty package", "en", {"tokenize"}, std::nullopt, "", "1.14.0", "a pipeline package cannot be empty"},
        {"empty resources version", "en", {"tokenize"}, std::nullopt, "default", "",
         "a pipeline resources version cannot be empty"},
        {"language checked first", "", {"tokenize"}, std::nullopt, "", "", "a pipeline language is required"},
        {"package before resources version", "en", {"tokenize"}, std::nullopt, "", "",
         "a pipeline package cannot be empty"},
        {"strings before names", "en", {"pos", "pos"}, std::nullopt, "default", "",
         "a pipeline resources version cannot be empty"},
        {"repeated name", "en", {"tokenize", "tokenize"}, std::nullopt, "default", "1.14.0",
         "a processor may only appear once in a pipeline: 'tokenize'"},
        {"first repeat reported", "en", {"tokenize", "pos", "lemma", "pos", "tokenize"}, std::nullopt,
         "default", "1.14.0", "a processor may only appear once in a pipeline: 'pos'"},
        {"repeat of an unknown name before unknown", "en", {"parser", "parser"}, std::nullopt, "default",
         "1.14.0", "a processor may only appear once in a pipeline: 'parser'"},
        {"names are case-sensitive", "en", {"Tokenize"}, std::nullopt, "default", "1.14.0",
         "unknown processor: 'Tokenize'"},
        {"names are not trimmed", "en", {"tokenize", " pos"}, std::nullopt, "default", "1.14.0",
         "unknown processor: ' pos'"},
        {"unknown name before requirements", "en", {"pos", "parser"}, std::nullopt, "default", "1.14.0",
         "unknown processor: 'parser'"},
        {"unrequested mapped processor", "en", {"tokenize"}, Packages{{"ner", "conll03"}}, "", "1.14.0",
         "package was specified for unrequested processor: 'ner'"},
        {"empty mapped package", "en", {"tokenize"}, Packages{{"tokenize", ""}}, "", "1.14.0",
         "package for processor 'tokenize' cannot be empty"},
        {"map walked in key order: ner sorts first", "en", {"tokenize"},
         Packages{{"tokenize", ""}, {"ner", "conll03"}}, "", "1.14.0",
         "package was specified for unrequested processor: 'ner'"},
        {"map walked in key order: pos sorts first", "en", {"pos"}, Packages{{"pos", ""}, {"zzz", "x"}}, "",
         "1.14.0", "package for processor 'pos' cannot be empty"},
        {"repeats before the map", "en", {"pos", "pos"}, Packages{{"ner", "x"}}, "", "1.14.0",
         "a processor may only appear once in a pipeline: 'pos'"},
        {"map before unknown names", "en", {"parser"}, Packages{{"ner", "x"}}, "", "1.14.0",
         "package was specified for unrequested processor: 'ner'"},
        {"mapped language still required", "", {"tokenize"}, Packages{}, "", "1.14.0",
         "a pipeline language is required"},
    };
    for (const ConfigurationCase& row : cases) {
        SCOPED_TRACE(row.what);
        expect_error<std::invalid_argument>(
            [&] {
                // With a mapping, row.package is never passed; an empty map still takes the mapped
                // path.
                if (row.packages) {
                    Pipeline(row.language, row.names, *row.packages, std::nullopt, row.resources_version, false,
                             {});
                } else {
                    Pipeline(row.language, row.names, row.package, std::nullopt, row.resources_version, false,
                             {});
                }
            },
            row.message);
    }
}

TEST(Pipeline, RequirementsMustComeFromEarlierStages) {
    // A prerequisite listed later does not count: {"mwt", "tokenize"} fails. Missing requirements
    // are listed in the order tokenize, pos, lemma, and each message names the first failing
    // stage. For {"tokenize", "depparse", "pos", "lemma"}, depparse lacks both pos and lemma.
    const std::vector<std::pair<Names, std::string>> cases = {
        {{"pos"}, "processor 'pos' is missing requirements: tokenize"},
        {{"mwt", "tokenize"}, "processor 'mwt' is missing requirements: tokenize"},
        {{"tokenize", "depparse"}, "processor 'depparse' is missing requirements: pos, lemma"},
        {{"tokenize", "lemma", "depparse"}, "processor 'depparse' is missing requirements: pos"},
        {{"tokenize", "depparse", "pos", "lemma"}, "processor 'depparse' is missing requirements: pos, lemma"},
        {{"depparse"}, "processor 'depparse' is missing requirements: tokenize, pos, lemma"},
        {{"langid", "constituency"}, "processor 'constituency' is missing requirements: tokenize, pos"},
        {{"tokenize", "ner", "constituency"}, "processor 'constituency' is missing requirements: pos"},
        {{"langid", "coref", "tokenize"}, "processor 'coref' is missing requirements: tokenize"},
    };
    for (const auto& [names, message] : cases) {
        SCOPED_TRACE(message);
        expect_error<ProcessorRequirementsError>([&] { make_pipeline("en", names); }, message);
    }
}

TEST(Pipeline, OrderedConfigurationsPassTheRequirementCheck) {
    // Stages keep the order given. The last case shows that morphseg, coref, sentiment and ner
    // pass ahead of pos, while constituency passes only because pos comes before it.
    const std::vector<Names> cases = {
        {},
        {"langid"},
        {"tokenize"},
        default_names,
        {"langid", "tokenize", "mwt", "pos", "lemma", "depparse", "ner", "sentiment", "constituency", "coref",
         "morphseg"},
        {"tokenize", "morphseg", "coref", "sentiment", "ner", "pos", "constituency"},
    };
    for (const Names& names : cases) {
        const Pipeline pipeline = make_pipeline("en", names);
        ASSERT_EQ(pipeline.processors().size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(pipeline.processors()[i]->name(), names[i]);
    }
}

TEST(Pipeline, WithoutModelDirectoryEveryStageIsUnloadedAndProcessingFailsAtTheFirst) {
    const Pipeline pipeline = make_pipeline("en", default_names);
    ASSERT_EQ(pipeline.processors().size(), 5u);
    const std::vector<const std::type_info*> types = {&typeid(TokenizeProcessor), &typeid(MWTProcessor),
                                                      &typeid(POSProcessor), &typeid(LemmaProcessor),
                                                      &typeid(DepparseProcessor)};
    for (std::size_t i = 0; i < types.size(); ++i) {
        const Processor& stage = *pipeline.processors()[i];
        // typeid compares the dynamic type exactly, so each name must build that class and not a
        // subclass.
        EXPECT_EQ(typeid(stage), *types[i]);
        EXPECT_FALSE(stage.implemented());
    }
    const std::string message = "the 'tokenize' processor is registered but native inference is not implemented";
    // Text, a Document and both batch forms all stop at the first stage, with that stage's error.
    expect_error<ProcessorNotImplementedError>([&] { pipeline.process(std::string("Hello there.")); }, message);
    expect_error<ProcessorNotImplementedError>([&] { pipeline.process(Document("Hello.")); }, message);
    expect_error<ProcessorNotImplementedError>([&] { pipeline.process_bulk(Names{"a", "b"}); }, message);
    expect_error<ProcessorNotImplementedError>(
        [&] { pipeline.process_bulk(std::vector<Document>{Document("a")}); }, message);

    // "langid" is first, so its error is raised even though "tokenize" follows.
    const Pipeline later_first = make_pipeline("en", {"langid", "tokenize", "ner"});
    expect_error<ProcessorNotImplementedError>(
        [&] { later_first.process(std::string("Bonjour.")); },
        "the 'langid' processor is registered but native inference is not implemented");
}

TEST(Pipeline, EmptyBatchesPassEveryUnloadedStage) {
    const Pipeline pipeline = make_pipeline("en", default_names);
    // An empty batch hands no document to any stage, so the unloaded stages raise nothing.
    EXPECT_TRUE(pipeline.process_bulk(Names{}).empty());
    EXPECT_TRUE(pipeline.process_bulk(std::vector<Document>{}).empty());
}

TEST(Pipeline, TextIsValidatedAsUtf8BeforeAnyStage) {
    const Pipeline pipeline = make_pipeline("en", default_names);
    // Byte 0xFF can never occur in UTF-8, so the offset is 2. In the batch, "x\xc3" ends on a lead
    // byte with no continuation. The offset, 1, counts within that text and not across the batch.
    // These errors come before tokenize's not-implemented error.
    expect_error<std::invalid_argument>([&] { pipeline.process(std::string("ab\xff")); },
                                        "invalid UTF-8 sequence at byte offset 2");
    expect_error<std::invalid_argument>([&] { pipeline.process_bulk(Names{"fine", "x\xc3"}); },
                                        "invalid UTF-8 sequence at byte offset 1");
}

TEST(Pipeline, WithoutStagesDocumentsComeBackAsGiven) {
    const Pipeline pipeline = make_pipeline("en", {});
    const Document document("Unchanged.");
    const Document result = pipeline.process(document);
    // With no stages, process returns a Document that shares storage with its input; a string
    // input is simply wrapped.
    EXPECT_TRUE(result.same_storage(document));
    EXPECT_EQ(pipeline.process(std::string("Text only.")).text(), "Text only.");

    const std::vector<Document> documents = {Document("a"), Document("b")};
    const std::vector<Document> results = pipeline.process_bulk(documents);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].same_storage(documents[0]));
    EXPECT_TRUE(results[1].same_storage(documents[1]));
    const std::vector<Document> from_texts = pipeline.process_bulk(Names{"x", "y", "z"});
    ASSERT_EQ(from_texts.size(), 3u);
    EXPECT_EQ(from_texts[2].text(), "z");
}

TEST(Pipeline, OnePackageFormKeepsItsConfiguration) {
    const Pipeline pipeline = make_pipeline("de", {"tokenize", "pos"}, "gsd", "1.10.0");
    EXPECT_EQ(pipeline.language(), "de");
    EXPECT_EQ(pipeline.package(), "gsd");
    EXPECT_FALSE(pipeline.package_is_mapping());
    EXPECT_TRUE(pipeline.processor_packages().empty());
    EXPECT_FALSE(pipeline.model_dir().has_value());
    EXPECT_EQ(pipeline.resources_version(), "1.10.0");
    // The single package answers every name, even one that was never requested, and
    // processor_packages stays empty.
    EXPECT_EQ(pipeline.package_for("pos"), "gsd");
    EXPECT_EQ(pipeline.package_for("anything"), "gsd");
}

TEST(Pipeline, MappingFormUsesDefaultForUnmappedStages) {
    const Pipeline pipeline = make_mapped_pipeline({"tokenize", "pos"}, {{"pos", "gsd"}});
    // In the mapped form package() reports "default", and that is the package given to any stage
    // the map leaves out.
    EXPECT_EQ(pipeline.package(), "default");
    EXPECT_TRUE(pipeline.package_is_mapping());
    EXPECT_EQ(pipeline.processor_packages(), (Packages{{"pos", "gsd"}}));
    EXPECT_EQ(pipeline.package_for("pos"), "gsd");
    EXPECT_EQ(pipeline.package_for("tokenize"), "default");

    // An empty map still counts as the mapped form.
    const Pipeline empty_map = make_mapped_pipeline({"tokenize"}, {});
    EXPECT_TRUE(empty_map.package_is_mapping());
    EXPECT_EQ(empty_map.package_for("tokenize"), "default");
}

TEST(Pipeline, CopiesShareTheirStages) {
    const Pipeline pipeline = make_pipeline("en", default_names);
    const Pipeline copy = pipeline;  // NOLINT(performance-unnecessary-copy-initialization)
    ASSERT_EQ(copy.processors().size(), pipeline.processors().size());
    for (std::size_t i = 0; i < copy.processors().size(); ++i) {
        // Comparing get() shows the copy holds the same stage objects, not clones of them.
        EXPECT_EQ(copy.processors()[i].get(), pipeline.processors()[i].get());
    }
}

}  // namespace
}  // namespace quorvel
