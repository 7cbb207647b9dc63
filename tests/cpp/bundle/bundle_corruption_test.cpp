// No single-field corruption of a manifest, an index or a tensor file may crash, hang or read without
// bound: every one must end as a ModelBundleError or as a bundle that opens.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/expect_error.hpp"
#include "quorvel/bundle.hpp"

namespace {

namespace fs = std::filesystem;
using quorvel::ModelBundle;
using quorvel::ModelBundleError;
using quorvel::detail::JsonValue;
using quorvel::detail::parse_json;

// Fixture root set at build time. Tests copy the good bundle out of it and write only to the
// scratch copy.
const fs::path kRoot = fs::path(QUORVEL_TEST_FIXTURE_DIR) / "bundle";

// Truncates, then writes raw bytes, so an empty string leaves an empty file.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads the whole file as bytes, NULs included, through stream iterators.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Serialises a JsonValue back to compact JSON so mutated trees can be written out as files. The
// checks run null, bool, integer, then number, so integers keep their integer form, and anything
// that is none of these is written as an object.
void write_json(const JsonValue& value, std::string& out) {
    if (value.is_null()) {
        out += "null";
    } else if (value.is_bool()) {
        out += value.as_bool() ? "true" : "false";
    } else if (value.is_integer()) {
        out += std::to_string(value.as_integer());
    } else if (value.is_number()) {
        char buffer[32];
        // %.17g keeps enough digits to round-trip a double. A double 2.0 prints as "2", which has
        // no '.', 'e' or 'E', so ".0" is appended to keep it a floating literal.
        std::snprintf(buffer, sizeof buffer, "%.17g", value.as_number());
        out += buffer;
        if (std::string(buffer).find_first_of(".eE") == std::string::npos) out += ".0";
    } else if (value.is_string()) {
        out += '"';
        for (unsigned char c : value.as_string()) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
        out += '"';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const JsonValue& item : value.as_array()) {
            if (!first) out += ',';
            first = false;
            write_json(item, out);
        }
        out += ']';
    } else {
        out += '{';
        bool first = true;
        // Keys go through the string branch so they get the same escaping as values.
        for (const auto& [key, item] : value.as_object()) {
            if (!first) out += ',';
            first = false;
            write_json(JsonValue(key), out);
            out += ':';
            write_json(item, out);
        }
        out += '}';
    }
}

std::string to_json(const JsonValue& value) {
    std::string out;
    write_json(value, out);
    return out;
}

using Step = std::variant<std::string, std::size_t>;
using Path = std::vector<Step>;

// Pre-order walk that records the path of every node, the root included as an empty path. current
// is used as a stack and restored after each child.
void collect_paths(const JsonValue& value, Path& current, std::vector<Path>& paths) {
    paths.push_back(current);
    if (value.is_array()) {
        for (std::size_t i = 0; i < value.as_array().size(); ++i) {
            current.push_back(i);
            collect_paths(value.as_array()[i], current, paths);
            current.pop_back();
        }
    } else if (value.is_object()) {
        for (const auto& [key, item] : value.as_object()) {
            current.push_back(key);
            collect_paths(item, current, paths);
            current.pop_back();
        }
    }
}

// A copy of `value` with the node at `path` replaced, or removed when `replacement` is empty.
std::optional<JsonValue> mutate(const JsonValue& value, const Path& path, std::size_t depth,
                                const std::optional<JsonValue>& replacement) {
    // With an empty path the root itself is replaced. An empty replacement then yields nullopt,
    // which the tests write as an empty file.
    if (depth == path.size()) return replacement;
    if (value.is_array()) {
        JsonValue::Array items;
        // Paths come from collect_paths over this same tree, so an array level holds an index;
        // std::get would throw std::bad_variant_access otherwise.
        const std::size_t target = std::get<std::size_t>(path[depth]);
        for (std::size_t i = 0; i < value.as_array().size(); ++i) {
            // Only the target element is rebuilt. Removing it shifts later elements down, so
            // dropping index 0 of [a,b] gives [b].
            if (i != target) {
                items.push_back(value.as_array()[i]);
            } else if (auto changed = mutate(value.as_array()[i], path, depth + 1, replacement)) {
                items.push_back(std::move(*changed));
            }
        }
        return JsonValue(std::move(items));
    }
    // Any node that is not an array at this depth is treated as an object, and its step must be a
    // key.
    JsonValue::Object members;
    const std::string& target = std::get<std::string>(path[depth]);
    for (const auto& [key, item] : value.as_object()) {
        if (key != target) {
            members.emplace(key, item);
        } else if (auto changed = mutate(item, path, depth + 1, replacement)) {
            members.emplace(key, std::move(*changed));
        }
    }
    return JsonValue(std::move(members));
}

// Thirty candidates: nullopt first, standing for removal, then 29 parsed JSON values covering
// extreme integers, a huge double, path-like and file-name strings, type names, and empty or odd
// arrays and objects. The list is rebuilt on every call.
std::vector<std::optional<JsonValue>> replacements() {
    std::vector<std::optional<JsonValue>> values{std::nullopt};
    for (const char* text :
         {"null", "false", "true", "-1", "0", "1", "3", "63", "9223372036854775807", "-9223372036854775808", "0.5",
          "1e308", "\"\"", "\"x\"", "\"../x\"", "\"/dev/zero\"", "\"manifest.json\"", "\"tensors.bin\"", "\".\"",
          "\"pkg\"", "\"float32\"", "\"uint8\"", "\"complex128\"", "[]", "[-1]", "[4611686018427387904,4]",
          "[9223372036854775807,9223372036854775807]", "{}", "[{}]"}) {
        values.emplace_back(parse_json(text));
    }
    return values;
}

class Scratch {
public:
    // The directory name carries the process id, so concurrent test processes never share it.
    // Leftovers from an earlier run with the same id are removed first.
    Scratch() : dir_(fs::temp_directory_path() / ("quorvel_corruption_" + std::to_string(::getpid()))) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // The directory is deleted whenever the test's Scratch leaves scope.
    ~Scratch() { fs::remove_all(dir_); }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
};

// Counts open descriptors by listing /proc/self/fd, so it needs a system with that directory, such
// as Linux. The listing's own descriptor is counted in both the before and after calls alike.
int descriptor_count() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Opens the bundle; only a clean open or a ModelBundleError is acceptable.
void expect_contained(const fs::path& dir, bool verify, const std::string& what) {
    // Any exception type other than ModelBundleError is recorded as a failure with its dynamic
    // type name, instead of ending the whole test.
    try {
        ModelBundle bundle(dir, verify);
        if (!bundle.tensors().empty()) {
            // Every tensor the table admits lies inside the mapping.
            for (const auto& tensor : bundle.tensors()) {
                EXPECT_LE(tensor.offset + tensor.nbytes, bundle.tensor_file_size()) << what;
            }
        }
    } catch (const ModelBundleError&) {
    } catch (const std::exception& error) {
        ADD_FAILURE() << what << ": " << typeid(error).name() << ": " << error.what();
    }
}

// Every node of the good manifest, root included, is replaced by every candidate or removed. Each
// result is then written and opened.
TEST(BundleCorruption, EveryManifestFieldReplacedOrRemoved) {
    Scratch scratch;
    fs::copy(kRoot / "good", scratch.dir(), fs::copy_options::recursive);
    const JsonValue manifest = quorvel::detail::load_json(kRoot / "good" / "manifest.json");
    std::vector<Path> paths;
    Path current;
    collect_paths(manifest, current, paths);
    const int before = descriptor_count();
    int opened = 0;
    for (const Path& path : paths) {
        for (const auto& replacement : replacements()) {
            const auto changed = mutate(manifest, path, 0, replacement);
            // A removed root becomes an empty manifest file.
            const std::string text = changed ? to_json(*changed) : "";
            write_file(scratch.dir() / "manifest.json", text);
            // The parity of opened decides checksum verification. With 30 candidates per path,
            // each candidate is always tried in the same mode, so removal (index 0) always runs
            // with verification.
            expect_contained(scratch.dir(), opened % 2 == 0, text);
            ++opened;
        }
    }
    // Guards against a walk that visits too few nodes: more than 1000 opens at 30 candidates per
    // path needs at least 34 paths.
    EXPECT_GT(opened, 1000);
    // Every open, failed or successful, must close what it opened; an unchanged descriptor count
    // shows no handle leaked.
    EXPECT_EQ(descriptor_count(), before);
}

// Each byte of the raw manifest is deleted or swapped for one of nine characters: two digits, a
// quote, a minus, two opening brackets, a comma, a backslash, and a lone 0x80 byte that is not
// valid UTF-8 on its own.
TEST(BundleCorruption, EveryManifestByteChanged) {
    Scratch scratch;
    fs::copy(kRoot / "good", scratch.dir(), fs::copy_options::recursive);
    const std::string original = read_file(kRoot / "good" / "manifest.json");
    const int before = descriptor_count();
    for (std::size_t i = 0; i < original.size(); ++i) {
        for (const char* replacement : {"", "0", "9", "\"", "-", "[", "{", ",", "\\", "\x80"}) {
            std::string text = original;
            text.replace(i, 1, replacement);
            write_file(scratch.dir() / "manifest.json", text);
            // Verification here follows the parity of the byte position.
            expect_contained(scratch.dir(), i % 2 == 0, "byte " + std::to_string(i) + " -> " + replacement);
        }
    }
    EXPECT_EQ(descriptor_count(), before);
}

// Returns the message of the ModelBundleError thrown by opening, through the shared test helper.
std::string open_error(const fs::path& directory, bool verify) {
    return quorvel::testing::error_text<ModelBundleError>([&] { ModelBundle bundle(directory, verify); });
}

// Flips each tensor byte with XOR 0x5A; the mask is non-zero, so the byte always changes. With
// verification the checksum must reject the file, and without verification the bundle must still
// open.
TEST(BundleCorruption, EveryTensorFileByteAndLength) {
    Scratch scratch;
    fs::copy(kRoot / "good", scratch.dir(), fs::copy_options::recursive);
    const std::string original = read_file(kRoot / "good" / "tensors.bin");
    const fs::path tensors = scratch.dir() / "tensors.bin";
    for (std::size_t i = 0; i < original.size(); ++i) {
        std::string bytes = original;
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
        write_file(tensors, bytes);
        EXPECT_EQ(open_error(scratch.dir(), true), "tensor file checksum mismatch") << i;
        EXPECT_NO_THROW(ModelBundle(scratch.dir(), false)) << i;
    }
    // Lengths of 0, half, one short, and one long (padded with a NUL) must all fail the size check
    // even with verification off.
    for (std::size_t size : {std::size_t{0}, original.size() / 2, original.size() - 1, original.size() + 1}) {
        std::string bytes = original;
        bytes.resize(size, '\0');
        write_file(tensors, bytes);
        EXPECT_EQ(open_error(scratch.dir(), false), "tensor file size mismatch") << size;
    }
}

// Mutates a two-entry model index and checks that resolving pos with package "default" either
// throws ModelBundleError or yields a path below the index directory.
TEST(BundleCorruption, EveryIndexFieldReplacedOrRemoved) {
    Scratch scratch;
    // The index is written under <root>/1.14.0/en, matching the version and language later passed
    // to resolve_model_bundle.
    const fs::path index_dir = scratch.dir() / "1.14.0" / "en";
    fs::create_directories(index_dir);
    const JsonValue index = parse_json(R"({"format": "quorvel-model-index", "format_version": 1,
        "resources_version": "1.14.0", "language": "en",
        "bundles": [{"processor": "pos", "package": "ewt", "path": "pos_ewt"},
                    {"processor": "ner", "package": "ewt", "path": "ner"}]})");
    std::vector<Path> paths;
    Path current;
    collect_paths(index, current, paths);
    for (const Path& path : paths) {
        for (const auto& replacement : replacements()) {
            const auto changed = mutate(index, path, 0, replacement);
            const std::string text = changed ? to_json(*changed) : "";
            write_file(index_dir / "index.json", text);
            try {
                const fs::path found = quorvel::resolve_model_bundle(scratch.dir(), "1.14.0", "en", "pos", "default");
                // Whatever the index says, the result stays below the index directory.
                const fs::path relative = found.lexically_relative(index_dir);
                EXPECT_FALSE(relative.empty() || *relative.begin() == "..") << text << " -> " << found;
            } catch (const ModelBundleError&) {
            } catch (const std::exception& error) {
                ADD_FAILURE() << text << ": " << error.what();
            }
        }
    }
}

}  // namespace
