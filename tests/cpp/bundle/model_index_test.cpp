/*
 * Checks resolve_model_bundle, which reads an index for a model directory, resources version and
 * language, and returns the path of the bundle matching a processor and package. A table of
 * requests runs through resolve, which turns a thrown ModelBundleError into "error: " and its
 * message, so paths and failures compare as plain strings. Further tests check the characters the
 * identifier rule accepts and that a relative model directory gives an absolute result.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "quorvel/bundle.hpp"

namespace {

namespace fs = std::filesystem;
using quorvel::ModelBundleError;
using quorvel::resolve_model_bundle;

const fs::path kIndexes = fs::path(QUORVEL_TEST_FIXTURE_DIR) / "bundle" / "index";

// The default members describe the common request, so most cases name only the model fixture and
// leave the rest to these defaults.
struct Request {
    std::string model;  // directory under the index fixtures
    std::string resources_version = "1.14.0";
    std::string language = "en";
    std::string processor = "pos";
    std::string package = "default";
};

// Errors are caught as ModelBundleError, and the typeid check demands exactly that type, not a
// subclass.
std::string resolve(const Request& r) {
    try {
        return resolve_model_bundle(kIndexes / r.model, r.resources_version, r.language, r.processor, r.package)
            .string();
    } catch (const ModelBundleError& error) {
        EXPECT_EQ(typeid(error), typeid(ModelBundleError));
        return std::string("error: ") + error.what();
    }
}

TEST(ModelIndex, RequestsAndTheirResults) {
    // An index sits at <model>/<resources version>/<language>/index.json, and the bundle paths it
    // lists are joined to that directory.
    const std::string main_dir = (kIndexes / "main" / "1.14.0" / "en").string();
    struct Case {
        Request request;
        std::string result;  // a path, or "error: " and the message
    };
    // The cases cover a good index, ambiguous and unknown packages, entries with bad fields,
    // faults of the whole file, and invalid identifiers. A resolved path keeps the entry as
    // written, dot segment included, as ./lemma/gsd shows, and both Default and default for mwt
    // find mwt_cap. A bad entry fails only the requests that reach it: depparse and ner fail in
    // main while pos still resolves. The "..." version passes the identifier rule and fails only
    // on the missing index, while ".." is refused outright.
    const Case cases[] = {
        {{"main", "1.14.0", "en", "pos", "gsd"}, main_dir + "/pos_gsd"},
        {{"main", "1.14.0", "en", "pos", "ewt"}, main_dir + "/pos_ewt"},
        {{"main", "1.14.0", "en", "pos", "default"}, "error: package 'default' is ambiguous for converted processor 'pos'"},
        {{"main", "1.14.0", "en", "tokenize", "ewt"},
         "error: package 'default' is ambiguous for converted processor 'tokenize'"},
        {{"main", "1.14.0", "en", "lemma", "default"}, main_dir + "/./lemma/gsd"},
        {{"main", "1.14.0", "en", "mwt", "Default"}, main_dir + "/mwt_cap"},
        {{"main", "1.14.0", "en", "mwt", "default"}, main_dir + "/mwt_cap"},
        {{"main", "1.14.0", "en", "pos", "ud"}, "error: no converted bundle for en/pos/ud"},
        {{"main", "1.14.0", "en", "depparse", "gsd"},
         "error: bundle path may not traverse parents at index.bundles[].path"},
        {{"main", "1.14.0", "en", "ner", "default"}, "error: missing JSON key 'package' at index.bundles[]"},
        {{"empty", "1.14.0", "en", "pos", "default"}, "error: no converted bundle for en/pos/default"},
        {{"missing", "1.14.0", "en", "pos", "default"},
         "error: cannot open JSON file: " + (kIndexes / "missing" / "1.14.0" / "en" / "index.json").string()},
        {{"fifo", "1.14.0", "en", "pos", "default"},
         "error: cannot read JSON file: " + (kIndexes / "fifo" / "1.14.0" / "en" / "index.json").string() +
             ": not a regular file"},
        {{"syntax"}, "error: unexpected JSON token at JSON byte 3"},
        {{"not_object"}, "error: expected JSON object at index"},
        {{"format"}, "error: unsupported model index format"},
        {{"version_float"}, "error: expected JSON integer"},
        {{"version"}, "error: unsupported model index format"},
        {{"identity"}, "error: model index identity does not match requested model"},
        {{"version_mismatch"}, "error: model index identity does not match requested model"},
        {{"missing_bundles"}, "error: missing JSON key 'bundles' at index"},
        {{"bundles_object"}, "error: expected JSON array at index.bundles"},
        {{"entry_not_object"}, "error: expected JSON object at index.bundles[]"},
        {{"entry_no_processor"}, "error: missing JSON key 'processor' at index.bundles[]"},
        {{"entry_no_path", "1.14.0", "en", "pos", "ewt"}, "error: missing JSON key 'path' at index.bundles[]"},
        {{"entry_path_number", "1.14.0", "en", "pos", "ewt"}, "error: expected JSON string at index.bundles[].path"},
        {{"entry_package_number"}, "error: expected JSON string"},
        {{"entry_absolute", "1.14.0", "en", "pos", "ewt"},
         "error: bundle path must be non-empty and relative at index.bundles[].path"},
        // Identifiers are checked first, in the order resources version, language, processor, package.
        {{"main", "..", "en/x", "pos", "ewt"}, "error: invalid resources version: .."},
        {{"main", "...", "en", "pos", "ewt"},
         "error: cannot open JSON file: " + (kIndexes / "main" / "..." / "en" / "index.json").string()},
        {{"main", "1.14.0", "", "pos", "ewt"}, "error: invalid language: "},
        {{"main", "1.14.0", ".", "pos", "ewt"}, "error: invalid language: ."},
        {{"main", "1.14.0", "en/x", "pos", "ewt"}, "error: invalid language: en/x"},
        {{"main", "1.14.0", "en x", "pos", "ewt"}, "error: invalid language: en x"},
        {{"main", "1.14.0", "\xC3\xA9n", "pos", "ewt"}, "error: invalid language: \xC3\xA9n"},
        {{"main", "1.14.0", "en", "po:s", "ewt"}, "error: invalid processor: po:s"},
        {{"main", "1.14.0", "en", "pos", "a\\b"}, "error: invalid package: a\\b"},
        {{"main", "1.14.0", "en", "pos", ""}, "error: invalid package: "},
    };
    // The failure message prints all five request fields, since many cases share one model.
    for (const Case& c : cases) {
        EXPECT_EQ(resolve(c.request), c.result) << c.request.model << " " << c.request.resources_version << " "
                                                << c.request.language << " " << c.request.processor << " "
                                                << c.request.package;
    }
}

// "..." is accepted here although "." and ".." are refused in the table above, so a name made only
// of dots is not refused for that reason alone.
TEST(ModelIndex, IdentifierRuleAcceptsLettersDigitsAndPunctuation) {
    for (const char* value : {"en-US", "zh_hans", "1.14.0", "...", "a", "Z9"}) {
        // The second argument names the field in the message, as in "invalid language: ".
        EXPECT_NO_THROW(quorvel::detail::check_model_identifier(value, "language")) << value;
    }
}

TEST(ModelIndex, RelativeModelDirectoryGivesAnAbsoluteResult) {
    // The working directory is restored before any assertion, so a failing check cannot leave the
    // process inside the fixture directory.
    const fs::path saved = fs::current_path();
    fs::current_path(kIndexes);
    const fs::path result = resolve_model_bundle("main", "1.14.0", "en", "pos", "gsd");
    fs::current_path(saved);
    EXPECT_TRUE(result.is_absolute());
    EXPECT_EQ(result, kIndexes / "main" / "1.14.0" / "en" / "pos_gsd");
}

}  // namespace
