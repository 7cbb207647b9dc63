#pragma once
// JSON reader and model bundles: the JSON values every bundle file is read through, the bundle loader
// (manifest, tensor table, memory-mapped tensor file, artifacts, SHA-256 checksums) and the model index.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel {

// Base of every model error: a bundle that cannot be opened, read or understood.
class ModelBundleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace detail {

// Error of the JSON reader; the bundle loader and the model index rethrow it as ModelBundleError.
class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Deepest nesting of arrays and objects the parser accepts; real bundles stay far below it, and the bound
// keeps a hostile text from exhausting the stack.
inline constexpr std::size_t kMaxJsonDepth = 512;

// One JSON value: null, boolean, 64-bit integer, double, string, array or object (members sorted by key).
// Read-only once built; every typed accessor names the caller's context (a dotted key path) on failure.
class JsonValue {
public:
    using Array = std::vector<JsonValue>;
    using Object = std::map<std::string, JsonValue, std::less<>>;

    JsonValue() = default;
    JsonValue(bool value);
    JsonValue(std::int64_t value);
    JsonValue(double value);
    JsonValue(std::string value);
    JsonValue(Array value);
    JsonValue(Object value);
    // A string literal would otherwise silently become a boolean.
    JsonValue(const char*) = delete;

    JsonValue(JsonValue&&) noexcept = default;
    JsonValue& operator=(JsonValue&&) noexcept = default;
    JsonValue(const JsonValue&) = default;
    JsonValue& operator=(const JsonValue&) = default;
    ~JsonValue() = default;

    bool is_null() const noexcept;
    bool is_bool() const noexcept;
    bool is_integer() const noexcept;
    // True for an integer and for a floating-point number alike.
    bool is_number() const noexcept;
    bool is_string() const noexcept;
    bool is_array() const noexcept;
    bool is_object() const noexcept;

    // The member with that key, or null when this is no object or has no such member; never throws.
    const JsonValue* find(std::string_view key) const noexcept;

    bool as_bool(std::string_view context = {}) const;
    // Integers only: a floating-point number such as 1.0 is refused.
    std::int64_t as_integer(std::string_view context = {}) const;
    // An integer or a floating-point number; an integer becomes the nearest double.
    double as_number(std::string_view context = {}) const;
    const std::string& as_string(std::string_view context = {}) const;
    const Array& as_array(std::string_view context = {}) const;
    const Object& as_object(std::string_view context = {}) const;

    // The member with that key; a non-object fails with the object message, an absent key with
    // "missing JSON key '<key>'", both followed by " at <context>" when the context is not empty.
    const JsonValue& at(std::string_view key, std::string_view context = {}) const;

    // Throws "expected JSON <expected>" followed by the context suffix.
    [[noreturn]] static void throw_type(std::string_view expected, std::string_view context);

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, Array, Object> value_;
};

// " at <context>", or nothing for an empty context.
std::string json_context_suffix(std::string_view context);

// Parses one complete JSON text; every syntax error ends with " at JSON byte <position>".
JsonValue parse_json(std::string_view text);
// Reads a whole regular file, byte for byte.
std::string load_text_file(const std::filesystem::path& path);
// parse_json(load_text_file(path)).
JsonValue load_json(const std::filesystem::path& path);

// Lower-case hexadecimal SHA-256 digest (FIPS 180-4) of size bytes at data (data may be null when size is 0).
std::string sha256_hex(const void* data, std::size_t size);

// Applies the identifier rule of model index requests (non-empty, not "." or "..", only ASCII letters,
// digits, '_', '.', '-'); throws ModelBundleError "invalid <label>: <value>".
void check_model_identifier(std::string_view value, std::string_view label);

}  // namespace detail

class ModelBundle;

namespace detail {
struct BundleArtifact;
const BundleArtifact* find_bundle_artifact(const ModelBundle& bundle, std::string_view relative);
}  // namespace detail

// One entry of a bundle's tensor table.
struct TensorDescriptor {
    std::string name;
    std::string dtype;
    std::vector<std::int64_t> shape;
    std::uint64_t offset = 0;
    std::uint64_t nbytes = 0;
    std::string sha256;
};

// One opened model bundle: identity, assets text, tensor table, the read-only mapped tensor file and the
// artifacts. Move-only; immutable after construction; tensor_data() points into the mapping, which lives
// exactly as long as the bundle.
class ModelBundle {
public:
    ModelBundle(std::filesystem::path directory, bool verify_checksums);
    ModelBundle(ModelBundle&& other) noexcept;
    ModelBundle& operator=(ModelBundle&& other) noexcept;
    ModelBundle(const ModelBundle&) = delete;
    ModelBundle& operator=(const ModelBundle&) = delete;
    ~ModelBundle();

    const std::filesystem::path& path() const;
    const std::string& language() const;
    const std::string& processor() const;
    const std::string& package() const;
    const std::string& vensil_version() const;
    const std::string& resources_version() const;
    bool checksums_verified() const;
    std::uint64_t tensor_file_size() const;
    const std::vector<TensorDescriptor>& tensors() const;
    std::vector<std::string> tensor_names() const;
    const std::string& assets_json() const;
    // Throws ModelBundleError "tensor is not present in bundle: '<name>'" for an unknown name.
    const TensorDescriptor& tensor(std::string_view name) const;
    // The tensor's first byte inside the read-only mapping; same error as tensor().
    const void* tensor_data(std::string_view name) const;

    struct Impl;

private:
    friend const detail::BundleArtifact* detail::find_bundle_artifact(const ModelBundle&, std::string_view);

    std::unique_ptr<Impl> impl_;
};

// The absolute bundle directory that the model index under
// <model_dir>/<resources_version>/<language>/index.json lists for (processor, package); the package
// "default" matches any package of that processor. Throws ModelBundleError.
std::filesystem::path resolve_model_bundle(const std::filesystem::path& model_dir,
                                           std::string_view resources_version, std::string_view language,
                                           std::string_view processor, std::string_view package);

}  // namespace quorvel
