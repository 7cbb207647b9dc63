// Checks shared by the bundle loader and the model index.

#include "bundle/bundle_path.hpp"

#include <string>
#include <system_error>

namespace quorvel::detail {

std::filesystem::path require_bundle_path(const JsonValue& value, std::string_view context) {
    const std::filesystem::path path(value.as_string(context));
    if (path.empty() || path.has_root_directory()) {
        throw ModelBundleError("bundle path must be non-empty and relative at " + std::string(context));
    }
    for (const std::filesystem::path& component : path) {
        if (component == "..") {
            throw ModelBundleError("bundle path may not traverse parents at " + std::string(context));
        }
    }
    return path;
}

std::uint64_t require_non_negative(const JsonValue& value, std::string_view context) {
    const std::int64_t number = value.as_integer(context);
    if (number < 0) throw ModelBundleError("expected a non-negative integer at " + std::string(context));
    return static_cast<std::uint64_t>(number);
}

std::uint64_t dtype_size(std::string_view dtype) {
    struct Entry {
        std::string_view name;
        std::uint64_t size;
    };
    static constexpr Entry kSizes[] = {
        {"bool", 1},     {"int8", 1},     {"uint8", 1},    {"int16", 2},   {"uint16", 2},
        {"float16", 2},  {"bfloat16", 2}, {"int32", 4},    {"uint32", 4},  {"float32", 4},
        {"int64", 8},    {"uint64", 8},   {"float64", 8},  {"complex64", 8}, {"complex128", 16},
    };
    for (const Entry& entry : kSizes) {
        if (entry.name == dtype) return entry.size;
    }
    throw ModelBundleError("unsupported tensor dtype: " + std::string(dtype));
}

namespace {

// True when `path` is `directory` or lies below it; both are canonical.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& directory) {
    auto inner = path.begin();
    for (auto outer = directory.begin(); outer != directory.end(); ++outer, ++inner) {
        if (inner == path.end() || *inner != *outer) return false;
    }
    return true;
}

}  // namespace

std::filesystem::path contained_bundle_file(const std::filesystem::path& directory,
                                            const std::filesystem::path& relative, std::string_view context) {
    const std::filesystem::path joined = directory / relative;
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(joined, error);
    // A file that does not resolve (missing, a dangling link) is left to the open, which names the system's
    // reason with the path as the manifest gives it.
    if (error) return joined;
    const std::filesystem::path root = std::filesystem::canonical(directory, error);
    if (error) return joined;
    if (!lies_within(resolved, root)) {
        throw ModelBundleError("bundle path leaves the bundle directory at " + std::string(context));
    }
    // Opened by the joined path, so that messages name the file as the manifest does.
    return joined;
}

}  // namespace quorvel::detail
