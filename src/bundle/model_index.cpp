// The model index: finds a bundle directory from model directory, resources version, language, processor
// and package.

#include <string>
#include <vector>

#include "bundle/bundle_path.hpp"
#include "quorvel/bundle.hpp"

namespace quorvel {

namespace detail {

// Rejects an empty value, "." and "..", and any character other than ASCII letters, digits, '_',
// '.' and '-'. resolve_model_bundle joins these values into a path, so each one stays a single
// path component with no separator. For example, "en-US" passes, while "en/US" throws "invalid
// language: en/US".
void check_model_identifier(std::string_view value, std::string_view label) {
    auto allowed = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
               c == '-';
    };
    bool valid = !value.empty() && value != "." && value != "..";
    // Because valid is part of the loop condition, the scan stops at the first disallowed
    // character.
    for (std::size_t i = 0; valid && i < value.size(); ++i) valid = allowed(value[i]);
    if (!valid) {
        std::string message = "invalid ";
        message += label;
        message += ": ";
        message += value;
        throw ModelBundleError(message);
    }
}

}  // namespace detail

namespace {

// Before any entry is looked at, the index's own format, resources version and language must match
// the request, so an index in the wrong directory fails instead of yielding a bundle. Each
// accepted entry's path goes through require_bundle_path and is then joined under index_dir.
std::vector<std::filesystem::path> matching_bundles(const detail::JsonValue& index,
                                                    const std::filesystem::path& index_dir,
                                                    std::string_view resources_version, std::string_view language,
                                                    std::string_view processor, std::string_view package) {
    if (index.at("format", "index").as_string() != "quorvel-model-index" ||
        index.at("format_version", "index").as_integer() != 1) {
        throw ModelBundleError("unsupported model index format");
    }
    if (index.at("resources_version", "index").as_string() != resources_version ||
        index.at("language", "index").as_string() != language) {
        throw ModelBundleError("model index identity does not match requested model");
    }
    std::vector<std::filesystem::path> candidates;
    // Every entry is examined, even after a match, so that a second match is reported as ambiguous.
    for (const detail::JsonValue& entry : index.at("bundles", "index").as_array("index.bundles")) {
        if (entry.at("processor", "index.bundles[]").as_string() != processor) continue;
        const std::string& entry_package = entry.at("package", "index.bundles[]").as_string();
        // The package "default" acts as a wildcard: every entry with the right processor matches,
        // whatever its package, so two packages for one processor make a "default" request
        // ambiguous. Any other package must match the entry exactly.
        if (package != "default" && entry_package != package) continue;
        candidates.push_back(
            index_dir / detail::require_bundle_path(entry.at("path", "index.bundles[]"), "index.bundles[].path"));
    }
    return candidates;
}

}  // namespace

// Validates all four identifiers before they touch the filesystem, reads index.json from
// <model_dir>/<resources_version>/<language>, and returns the single matching bundle path. Zero or
// several matches throw ModelBundleError.
std::filesystem::path resolve_model_bundle(const std::filesystem::path& model_dir,
                                           std::string_view resources_version, std::string_view language,
                                           std::string_view processor, std::string_view package) {
    detail::check_model_identifier(resources_version, "resources version");
    detail::check_model_identifier(language, "language");
    detail::check_model_identifier(processor, "processor");
    detail::check_model_identifier(package, "package");
    // absolute() resolves model_dir against the current directory once, here, so the returned
    // bundle path is absolute.
    const std::filesystem::path index_dir =
        std::filesystem::absolute(model_dir) / std::string(resources_version) / std::string(language);
    std::vector<std::filesystem::path> candidates;
    try {
        const detail::JsonValue index = detail::load_json(index_dir / "index.json");
        candidates = matching_bundles(index, index_dir, resources_version, language, processor, package);
    } catch (const detail::JsonError& error) {
        throw ModelBundleError(error.what());
    }
    if (candidates.size() == 1) return candidates.front();
    if (candidates.empty()) {
        throw ModelBundleError("no converted bundle for " + std::string(language) + "/" + std::string(processor) + "/" +
                               std::string(package));
    }
    // Only reached with two or more candidates.
    throw ModelBundleError("package 'default' is ambiguous for converted processor '" + std::string(processor) + "'");
}

}  // namespace quorvel
