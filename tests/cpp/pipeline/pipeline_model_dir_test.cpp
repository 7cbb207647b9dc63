/*
 * Checks how a Pipeline with a model directory finds each stage's bundle through the index.json
 * under the directory's resources-version and language folders, using the fixture trees described
 * below. The helpers wrap the two constructor forms, one package for every stage or a
 * per-processor map, and fix the language at "en" and the version at "1.14.0" unless told
 * otherwise. Most pipelines leave out the tokenizer on purpose. A ProcessorRequirementsError then
 * shows that every lookup succeeded, and a ModelBundleError shows which lookup failed first. The
 * tests fix the order: configuration checks, then one lookup per stage in stage order, then
 * requirements.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/expect_error.hpp"
#include "quorvel/bundle.hpp"
#include "quorvel/pipeline.hpp"

// Model directories written by tests/support/fixtures/pipeline_fixtures.py:
// "single" lists one bundle per processor (package "gsd" for pos, "ewt" for the others);
// "multi" lists two per processor, packages "gsd" and "ewt".

namespace quorvel {
namespace {

using quorvel::testing::expect_error;
using Names = std::vector<std::string>;
using Packages = std::map<std::string, std::string>;

// The expected bundle and index paths below are built from std::filesystem::absolute of these
// directories, so the pipeline's reported paths are compared in absolute form.
const std::filesystem::path fixture_root = std::filesystem::path(QUORVEL_TEST_FIXTURE_DIR) / "pipeline";
const std::filesystem::path single_dir = fixture_root / "single";
const std::filesystem::path multi_dir = fixture_root / "multi";

// Every processor but the tokenizer: a pipeline of them resolves every bundle through the index,
// loads the stages that can load, and then fails only its requirement check.
const Names untokenized_names = {"langid", "ner", "mwt", "pos", "lemma", "depparse", "sentiment",
                                 "constituency", "coref", "morphseg"};
// "langid" comes first in the list but has no requirement, so "ner" is the first stage whose
// prerequisite is absent.
const std::string missing_tokenize = "processor 'ner' is missing requirements: tokenize";

// The last two constructor arguments stay false and empty here, so these pipelines differ only in
// directory, names, package, language and version.
Pipeline with_package(const std::filesystem::path& model_dir, Names names, std::string package,
                      std::string language = "en", std::string resources_version = "1.14.0") {
    return Pipeline(std::move(language), std::move(names), std::move(package), model_dir,
                    std::move(resources_version), false, {});
}

Pipeline with_packages(const std::filesystem::path& model_dir, Names names, Packages packages) {
    return Pipeline("en", std::move(names), std::move(packages), model_dir, "1.14.0", false, {});
}

// This is the lookup error for "default" where the index lists more than one bundle for a
// processor, as every processor has in the "multi" tree.
std::string ambiguous(const std::string& processor) {
    return "package 'default' is ambiguous for converted processor '" + processor + "'";
}

// Every processor in "single" has exactly one bundle, so "default" resolves each one. The mapped
// call names the packages the fixture really has and leaves the rest on "default".
TEST(PipelineModelDir, DefaultPackageResolvesTheOneBundleOfEveryProcessor) {
    expect_error<ProcessorRequirementsError>([] { with_package(single_dir, untokenized_names, "default"); },
                                             missing_tokenize);
    expect_error<ProcessorRequirementsError>(
        [] { with_packages(single_dir, untokenized_names, {{"pos", "gsd"}, {"coref", "ewt"}}); },
        missing_tokenize);
}

// Both "gsd" and "ewt" exist for every processor in "multi", so naming either one removes the
// ambiguity.
TEST(PipelineModelDir, ExplicitPackagesPickOneOfSeveralBundles) {
    expect_error<ProcessorRequirementsError>([] { with_package(multi_dir, untokenized_names, "gsd"); },
                                             missing_tokenize);
    Packages mixed;
    // Names of even length get "gsd" and odd ones "ewt": "langid" (6) maps to gsd, "ner" (3) to
    // ewt.
    for (const std::string& name : untokenized_names) mixed[name] = name.size() % 2 == 0 ? "gsd" : "ewt";
    expect_error<ProcessorRequirementsError>([&] { with_packages(multi_dir, untokenized_names, mixed); },
                                             missing_tokenize);
}

// Each stage asks the index for its own package: with every other stage mapped to an
// explicit package, the one left on "default" is the one found ambiguous.
TEST(PipelineModelDir, EveryRequestedStageIsResolvedWithItsOwnPackage) {
    // processor_specs() yields every registered processor, the tokenizer included. The tokenizer
    // row requests only "tokenize", because untokenized_names lacks it.
    for (const ProcessorSpec& row : processor_specs()) {
        SCOPED_TRACE(row.name);
        Names names = row.name == "tokenize" ? Names{"tokenize"} : untokenized_names;
        Packages packages;
        for (const std::string& name : names) {
            // Every other stage is pinned to "ewt", so row.name is the only "default" lookup and
            // the only one that can be ambiguous in "multi".
            if (name != row.name) packages[name] = "ewt";
        }
        expect_error<ModelBundleError>([&] { with_packages(multi_dir, names, packages); }, ambiguous(row.name));
    }
}

TEST(PipelineModelDir, ResolutionFailuresComeInStageOrder) {
    // Every stage would be ambiguous here; "langid" is reported because it is first in stage
    // order.
    expect_error<ModelBundleError>([] { with_package(multi_dir, untokenized_names, "default"); },
                                   ambiguous("langid"));
    // "single" holds langid only under "ewt", so asking for "gsd" fails at that first stage.
    expect_error<ModelBundleError>([] { with_package(single_dir, untokenized_names, "gsd"); },
                                   "no converted bundle for en/langid/gsd");
    // "langid" resolves through "default", then "pos" fails, since "single" has it only under
    // "gsd".
    expect_error<ModelBundleError>([] { with_packages(single_dir, {"langid", "pos"}, {{"pos", "ewt"}}); },
                                   "no converted bundle for en/pos/ewt");
    // Package names are matched exactly: "Default" is looked up as an ordinary package, not as the
    // default.
    expect_error<ModelBundleError>([] { with_packages(multi_dir, {"tokenize"}, {{"tokenize", "Default"}}); },
                                   "no converted bundle for en/tokenize/Default");
}

TEST(PipelineModelDir, IndexIsReadFromTheResourcesVersionAndLanguageDirectory) {
    for (const auto& [language, version] : {std::pair<std::string, std::string>{"fr", "1.14.0"},
                                            std::pair<std::string, std::string>{"en", "1.13.0"}}) {
        // The message shows where the index is sought: the model directory, then the version, then
        // the language. The fixture has only 1.14.0/en, so "fr" and "1.13.0" both fail to open.
        const std::filesystem::path index =
            std::filesystem::absolute(single_dir) / version / language / "index.json";
        expect_error<ModelBundleError>([&] { with_package(single_dir, {"pos"}, "default", language, version); },
                                       "cannot open JSON file: " + index.string());
    }
}

// With a model directory every stage opens the bundle its index entry names.
TEST(PipelineModelDir, EveryStageLoadsTheBundleTheIndexNames) {
    // All eleven processors, with "tokenize" first so that every requirement is met by an earlier
    // stage.
    const Names names = {"tokenize", "mwt", "pos", "lemma", "depparse", "ner", "sentiment", "constituency",
                         "coref", "morphseg", "langid"};
    // Unlike the helpers, this passes true, and every stage then reports itself implemented.
    const Pipeline pipeline = Pipeline("en", names, "default", single_dir, "1.14.0", true, {});
    ASSERT_EQ(pipeline.processors().size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const Processor& stage = *pipeline.processors()[i];
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(stage.name(), names[i]);
        EXPECT_TRUE(stage.implemented());
        // The fixture lists "pos" under "gsd" and every other processor under "ewt", and each
        // bundle folder is named processor_package.
        const std::string package = names[i] == "pos" ? "gsd" : "ewt";
        const std::filesystem::path expected = std::filesystem::absolute(single_dir) / "1.14.0" / "en" /
                                               (names[i] + "_" + package);
        std::optional<std::filesystem::path> path;
        // Only the POS and sentiment stages are probed for bundle_path here; the other stages are
        // checked only for name and implemented().
        if (const auto* pos = dynamic_cast<const POSProcessor*>(&stage)) path = pos->bundle_path();
        if (const auto* sentiment = dynamic_cast<const SentimentProcessor*>(&stage)) path = sentiment->bundle_path();
        if (path) EXPECT_EQ(*path, expected);
    }
}

TEST(PipelineModelDir, LoadedStagesKeepTheirBundleAndLanguageSubset) {
    // The last argument is a language subset, which the loaded langid stage keeps as given.
    const Pipeline pipeline = Pipeline("en", {"langid"}, "default", single_dir, "1.14.0", true, {"en", "fr"});
    const auto* langid = dynamic_cast<const LangIDProcessor*>(pipeline.processors()[0].get());
    ASSERT_NE(langid, nullptr);
    EXPECT_TRUE(langid->implemented());
    EXPECT_EQ(langid->bundle_path(), std::filesystem::absolute(single_dir) / "1.14.0" / "en" / "langid_ewt");
    EXPECT_EQ(langid->language_subset(), (Names{"en", "fr"}));
    // "de" lies outside the {"en", "fr"} subset, so a stage limited to that subset does not answer
    // it.
    EXPECT_NE(langid->identify("Hello."), "de");
}

TEST(PipelineModelDir, ConfigurationErrorsComeBeforeAnyLookup) {
    // The "single" tree would resolve all of these names. The invalid_argument errors therefore
    // come from configuration checks that run before any index is opened.
    expect_error<std::invalid_argument>([] { with_package(single_dir, {"tokenize", "tokenize"}, "default"); },
                                        "a processor may only appear once in a pipeline: 'tokenize'");
    expect_error<std::invalid_argument>([] { with_package(single_dir, {"Tokenize"}, "default"); },
                                        "unknown processor: 'Tokenize'");
    expect_error<std::invalid_argument>([] { with_packages(single_dir, {"tokenize"}, {{"ner", "ewt"}}); },
                                        "package was specified for unrequested processor: 'ner'");
}

// One refused identifier: the constructor arguments and the exact ModelBundleError message
// expected.
struct IdentifierCase {
    std::string language;
    std::string resources_version;
    std::string package;          // the one-package form, unless mapped
    // When set, the mapped constructor form is used and package is ignored.
    std::optional<Packages> mapped;
    std::string message;
};

// The index lookup refuses a language, resources version or package that is not one plain path
// component before it joins any path; the first stage's lookup fails here, before anything loads.
TEST(PipelineModelDir, UnsafePathComponentsAreRefusedByTheFirstLookup) {
    // The cases cover "..", ".", a slash inside the name and an absolute path. Where language and
    // version are both "..", the version is the one reported. With {tokenize: ewt, pos: /abs}, the
    // bad "pos" entry fails, because "pos" is the first stage.
    const std::vector<IdentifierCase> cases = {
        {"../x", "1.14.0", "default", std::nullopt, "invalid language: ../x"},
        {"a/b", "1.14.0", "default", std::nullopt, "invalid language: a/b"},
        {"en", "..", "default", std::nullopt, "invalid resources version: .."},
        {"en", "1.14.0/../..", "default", std::nullopt, "invalid resources version: 1.14.0/../.."},
        {"..", "..", "default", std::nullopt, "invalid resources version: .."},
        {"en", "1.14.0", "../x", std::nullopt, "invalid package: ../x"},
        {"en", "1.14.0", "a/b", std::nullopt, "invalid package: a/b"},
        {"en", "1.14.0", "", Packages{{"pos", "a/b"}}, "invalid package: a/b"},
        {"en", "1.14.0", "", Packages{{"pos", "."}}, "invalid package: ."},
        {"en", "1.14.0", "", Packages{{"tokenize", "ewt"}, {"pos", "/abs"}}, "invalid package: /abs"},
    };
    for (const IdentifierCase& row : cases) {
        SCOPED_TRACE(row.message);
        expect_error<ModelBundleError>(
            [&] {
                if (row.mapped) {
                    // The stages are "pos" then "tokenize", so the first lookup is for "pos",
                    // whatever the map's key order.
                    Pipeline(row.language, {"pos", "tokenize"}, *row.mapped, single_dir, row.resources_version,
                             false, {});
                } else {
                    Pipeline(row.language, {"pos", "tokenize"}, row.package, single_dir, row.resources_version,
                             false, {});
                }
            },
            row.message);
    }
}

// Errors come in the order the stages are built: a bad name before the lookup that would refuse the
// language, and no lookup at all without stages.
TEST(PipelineModelDir, NameErrorsComeBeforeTheLookupsOfLaterStages) {
    // "en/US" would be refused as a language, but the unknown first name is a configuration error
    // and fires before any lookup.
    expect_error<std::invalid_argument>([] { with_package(single_dir, {"Bogus", "tokenize"}, "default", "en/US"); },
                                        "unknown processor: 'Bogus'");
    // With no stages nothing is looked up, so the invalid language and ".." version are never
    // checked.
    EXPECT_TRUE(with_package(single_dir, {}, "default", "en/US", "..").processors().empty());
}

// A model directory whose parent holds a real index: "..", as a resources version, would reach it.
TEST(PipelineModelDir, NoIndexOutsideTheModelDirectoryIsOpened) {
    const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / "quorvel_decoy_index";
    // Clears leftovers from an earlier run: a recursive copy onto existing files would throw.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "models");
    // Puts a real index at root/en, which root/models/../en/index.json reaches, as the assertion
    // confirms.
    std::filesystem::copy(single_dir / "1.14.0" / "en", root / "en", std::filesystem::copy_options::recursive);
    ASSERT_TRUE(std::filesystem::exists(root / "models" / ".." / "en" / "index.json"));
    // The decoy exists, yet the ".." version is refused by name before any path is joined.
    expect_error<ModelBundleError>([&] { with_package(root / "models", {"pos", "tokenize"}, "default", "en", ".."); },
                                   "invalid resources version: ..");
    // With both language and version "..", the version is reported first, as in the cases above.
    expect_error<ModelBundleError>(
        [&] { with_package(root / "models" / "x", {"pos", "tokenize"}, "default", "..", ".."); },
        "invalid resources version: ..");
    // Only reached when every expectation above returned; the removal at the start covers a run
    // that stopped early.
    std::filesystem::remove_all(root);
}

TEST(PipelineModelDir, WithoutModelDirectoryNoIdentifierIsChecked) {
    // With no model directory, "a/b", "../x" and ".." are accepted and kept as given, and the
    // stage stays unloaded.
    const Pipeline pipeline = Pipeline("a/b", {"tokenize"}, "../x", std::nullopt, "..", false, {});
    EXPECT_EQ(pipeline.language(), "a/b");
    EXPECT_FALSE(pipeline.processors()[0]->implemented());
}

}  // namespace
}  // namespace quorvel
