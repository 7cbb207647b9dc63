// Reads the entry names of a package's zip archive (end record, optional zip64 end record, central
// directory) and checks that the compiled model library is among them.

#include "encoders/compiled_package.hpp"

#include <cstdint>
#include <stdexcept>
#include <system_error>

#include "bundle/mapped_file.hpp"

namespace quorvel::detail {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kMaxComment = 0xFFFF;

[[noreturn]] void unreadable() { throw std::runtime_error("package is not a readable zip archive"); }

// Reads `bytes` bytes at `at` as a little-endian unsigned number, the byte order of every zip
// field; the caller bounds the read.
std::uint64_t little(const unsigned char* at, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

// The last end-of-central-directory record whose comment runs exactly to the end of the data.
std::size_t find_end_record(const unsigned char* data, std::size_t size) {
    if (size < kEndSize) unreadable();
    // The comment length at offset 20 must reach exactly to the end of the data, so a
    // signature-like run inside a comment does not match; only the last 22 + 65535 bytes are
    // searched, where a comment of maximal length puts the record.
    const std::size_t lowest = size - kEndSize > kMaxComment ? size - kEndSize - kMaxComment : 0;
    // Counts down from size - 22, so the first match is the last record: for 100 bytes, positions
    // 78 down to 0 are tried.
    for (std::size_t at = size - kEndSize + 1; at-- > lowest;) {
        if (little(data + at, 4) == kEndSignature && at + kEndSize + little(data + at + 20, 2) == size) return at;
    }
    unreadable();
}

// "a/b/c" as {"a", "b", "c"}; empty components are kept, so "a//b" never looks like "a/b".
std::vector<std::string_view> components(std::string_view name) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = name.find('/', start);
        parts.push_back(name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return parts;
        start = slash + 1;
    }
}

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// "data/aotinductor/<model>/<file>.so" from component `first` on.
bool library_path(const std::vector<std::string_view>& parts, std::size_t first, std::string_view model) {
    // The file name must be longer than ".so" itself, so a bare ".so" does not count.
    return parts.size() == first + 4 && parts[first] == "data" && parts[first + 1] == "aotinductor" &&
           parts[first + 2] == model && parts[first + 3].size() > 3 && ends_with(parts[first + 3], ".so");
}

}  // namespace

std::vector<std::string> zip_entry_names(const unsigned char* data, std::size_t size) {
    const std::size_t end = find_end_record(data, size);
    // Offsets 10, 12 and 16 of the end record hold the entry count, the directory size and the
    // directory offset.
    std::uint64_t entries = little(data + end + 10, 2);
    std::uint64_t directory_size = little(data + end + 12, 4);
    std::uint64_t directory_offset = little(data + end + 16, 4);
    // A field at its maximum marks a zip64 archive. The locator must sit directly before the end
    // record, and its offset 8 gives the start of the zip64 end record, which then supplies all
    // three values as 64-bit fields.
    if (entries == 0xFFFF || directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF) {
        if (end < kLocatorSize || little(data + end - kLocatorSize, 4) != kZip64LocatorSignature) unreadable();
        const std::uint64_t record = little(data + end - kLocatorSize + 8, 8);
        // That offset comes from the file, so it is bounds-checked before the record's 56 bytes
        // are read.
        if (record > size || size - record < kZip64EndSize || little(data + record, 4) != kZip64EndSignature) {
            unreadable();
        }
        entries = little(data + record + 32, 8);
        directory_size = little(data + record + 40, 8);
        directory_offset = little(data + record + 48, 8);
    }
    // Written as a subtraction so that a large offset plus a large size cannot wrap around.
    if (directory_offset > size || directory_size > size - directory_offset) unreadable();
    // Every entry takes at least a fixed header, which bounds the count before anything is reserved.
    if (entries > directory_size / kCentralSize) unreadable();
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(entries));
    const unsigned char* at = data + directory_offset;
    const unsigned char* const stop = at + directory_size;
    for (std::uint64_t i = 0; i < entries; ++i) {
        // Each header is checked to fit in what remains of the directory before any of its fields
        // are read.
        if (static_cast<std::size_t>(stop - at) < kCentralSize || little(at, 4) != kCentralSignature) unreadable();
        const std::size_t name_length = static_cast<std::size_t>(little(at + 28, 2));
        // The name, extra field and comment lengths sit at offsets 28, 30 and 32, and the entry is
        // stepped over by all three.
        const std::size_t rest = name_length + static_cast<std::size_t>(little(at + 30, 2) + little(at + 32, 2));
        // This subtraction cannot wrap, since the check above left at least kCentralSize bytes.
        if (static_cast<std::size_t>(stop - at) - kCentralSize < rest) unreadable();
        names.emplace_back(reinterpret_cast<const char*>(at + kCentralSize), name_length);
        at += kCentralSize + rest;
    }
    return names;
}

// The archive folder is the first component of the first name. The library is looked for under
// that folder only when every name has at least two components starting with it, as with
// "pkg/data/aotinductor/m/x.so" for model "m". With `directory`, the library may also stand at the
// top level, as in names listed relative to an unpacked package.
bool holds_compiled_library(const std::vector<std::string>& names, std::string_view model, bool directory) {
    if (names.empty()) return false;
    const std::string_view archive = components(names.front()).front();
    bool one_folder = true;
    for (const std::string& name : names) {
        const std::vector<std::string_view> parts = components(name);
        if (parts.size() < 2 || parts.front() != archive) one_folder = false;
    }
    for (const std::string& name : names) {
        const std::vector<std::string_view> parts = components(name);
        if (one_folder && library_path(parts, 1, model)) return true;
        if (directory && library_path(parts, 0, model)) return true;
    }
    return false;
}

void require_compiled_library(const unsigned char* data, std::size_t size, std::string_view model) {
    // The names come from the zip's central directory, so only the one-folder form counts.
    if (!holds_compiled_library(zip_entry_names(data, size), model, false)) {
        throw std::runtime_error("package holds no compiled library for model '" + std::string(model) + "'");
    }
}

void require_compiled_library(const std::filesystem::path& package, std::string_view model) {
    // Anything that is not a directory is mapped and read as a zip file.
    if (!std::filesystem::is_directory(package)) {
        const MappedFile file(package);
        require_compiled_library(file.data(), static_cast<std::size_t>(file.size()), model);
        return;
    }
    // An unpacked package: its files two folders deep at most below data/aotinductor/<model>/.
    std::vector<std::string> names;
    std::filesystem::recursive_directory_iterator walk(package);
    for (const std::filesystem::directory_entry& entry : walk) {
        if (walk.depth() >= 4) walk.disable_recursion_pending();
        // Relative names with forward slashes take the zip form that holds_compiled_library splits
        // on '/'.
        if (entry.is_regular_file()) names.push_back(entry.path().lexically_relative(package).generic_string());
    }
    if (!holds_compiled_library(names, model, true)) {
        throw std::runtime_error("package holds no compiled library for model '" + std::string(model) + "'");
    }
}

}  // namespace quorvel::detail
