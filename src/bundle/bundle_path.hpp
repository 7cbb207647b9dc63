#pragma once
// Checks shared by the bundle loader and the model index.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "quorvel/bundle.hpp"

namespace quorvel::detail {

// The relative bundle path rule: a non-empty string without a root and without a ".." component,
// returned as written. Throws JsonError for a non-string, ModelBundleError otherwise.
std::filesystem::path require_bundle_path(const JsonValue& value, std::string_view context);

// as_integer(context), refusing a negative value with "expected a non-negative integer at <context>".
std::uint64_t require_non_negative(const JsonValue& value, std::string_view context);

// Element size of a manifest dtype name; other names throw "unsupported tensor dtype: <dtype>".
std::uint64_t dtype_size(std::string_view dtype);

// directory / relative, once checked that links do not lead it out of the bundle directory: a file that
// resolves outside throws "bundle path leaves the bundle directory at <context>". A missing file passes,
// so that opening it reports the system's error.
std::filesystem::path contained_bundle_file(const std::filesystem::path& directory,
                                            const std::filesystem::path& relative, std::string_view context);

}  // namespace quorvel::detail
