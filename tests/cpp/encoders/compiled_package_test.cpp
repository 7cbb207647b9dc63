// Reading a package's zip directory, and deciding whether it holds the compiled model library (without it
// the loader would compile the package's sources at load time).

#include "encoders/compiled_package.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "encoders/transformer_fixture.hpp"
#include "support/expect_error.hpp"

namespace quorvel {
namespace {

using testing::error_text;
using testing::transformer_fixture;
using testing::transformer_package;

// Reads the whole file as raw bytes; binary mode keeps every byte as stored, which the zip offsets
// below depend on.
std::vector<unsigned char> file_bytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(file), {});
}

TEST(CompiledPackageTest, LibraryRuleOverEntryNames) {
    struct Case {
        std::vector<std::string> names;
        bool directory;
        bool holds;
    };
    // A zip archive counts only with an entry that sits directly in
    // <folder>/data/aotinductor/<model>/ and ends in ".so" after a nonempty name; with the
    // directory flag the leading folder is absent. An entry under a second top folder makes the
    // archive fail even though pkg holds the library, and an empty path segment fails too.
    const Case cases[] = {
        {{"pkg/archive_format", "pkg/data/aotinductor/model/k.wrapper.cpp", "pkg/data/aotinductor/model/k.wrapper.so"},
         false, true},
        {{"pkg/data/aotinductor/model/k.wrapper.cpp"}, false, false},
        {{"pkg/data/aotinductor/other/k.so"}, false, false},             // another model's library
        {{"pkg/data/aotinductor/model/sub/k.so"}, false, false},         // not where the loader looks
        {{"pkg/data/aotinductor/model/.so"}, false, false},
        {{"pkg/data/aotinductor/model/k.so.txt"}, false, false},
        {{"data/aotinductor/model/k.so"}, false, false},                 // archives keep one folder
        {{"data/aotinductor/model/k.so", "archive_format"}, true, true}, // an unpacked package directory
        {{"pkg/data/aotinductor/model/k.so", "other/data/aotinductor/model/k.cpp"}, false, false},
        {{"pkg/data/aotinductor/model/k.so", "other/data/aotinductor/model/k.cpp"}, true, false},
        {{"pkg//data/aotinductor/model/k.so"}, false, false},
        {{}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::holds_compiled_library(c.names, "model", c.directory), c.holds)
            << (c.names.empty() ? std::string("<none>") : c.names.back());
    }
}

TEST(CompiledPackageTest, ReadsTheEntriesOfCompiledPackages) {
    const std::vector<unsigned char> probe = file_bytes(transformer_package("probe"));
    const std::vector<std::string> names = detail::zip_entry_names(probe.data(), probe.size());
    const std::string folder = transformer_package("probe").stem().string() + "/";
    ASSERT_FALSE(names.empty());
    // rfind with start 0 matches only at the front, so this checks that each entry lies under the
    // folder named after the package's file stem.
    for (const std::string& name : names) EXPECT_EQ(name.rfind(folder, 0), 0u) << name;
    EXPECT_NO_THROW(detail::require_compiled_library(probe.data(), probe.size(), "model"));
    EXPECT_EQ(error_text<std::runtime_error>(
                  [&] { detail::require_compiled_library(probe.data(), probe.size(), "encoder"); }),
              "package holds no compiled library for model 'encoder'");

    // More entries than the classic end record counts: the zip64 end record gives them.
    const std::vector<unsigned char> big = file_bytes(transformer_fixture("zip64.zip"));
    // 65537 is two past 65535, the most that the classic end record's 16-bit entry count can hold.
    EXPECT_EQ(detail::zip_entry_names(big.data(), big.size()).size(), 65537u);
    EXPECT_NO_THROW(detail::require_compiled_library(big.data(), big.size(), "model"));
}

// The path form accepts a zip file or an unpacked directory; a directory without the library gets
// the same message as an archive without one.
TEST(CompiledPackageTest, PathsAndDirectories) {
    EXPECT_NO_THROW(detail::require_compiled_library(transformer_package("probe"), "model"));
    EXPECT_NO_THROW(detail::require_compiled_library(transformer_fixture("probe_unpacked"), "model"));
    const std::string none = "package holds no compiled library for model 'model'";
    EXPECT_EQ(error_text<std::runtime_error>(
                  [] { detail::require_compiled_library(transformer_fixture("probe_without_library.pt2"), "model"); }),
              none);
    EXPECT_EQ(error_text<std::runtime_error>(
                  [] { detail::require_compiled_library(transformer_fixture("bundles"), "model"); }),
              none);
}

TEST(CompiledPackageTest, RefusesWhatIsNoZipArchive) {
    const std::string refused = "package is not a readable zip archive";
    std::vector<unsigned char> probe = file_bytes(transformer_package("probe"));
    // Each lambda holds its own copy of the bytes, so it stays valid after the temporary vector
    // passed in is gone.
    const auto names_of = [](std::vector<unsigned char> bytes) {
        return [bytes] { detail::zip_entry_names(bytes.data(), bytes.size()); };
    };
    const std::string text = "not a compiled package";
    EXPECT_EQ(error_text<std::runtime_error>(names_of({text.begin(), text.end()})), refused);
    EXPECT_EQ(error_text<std::runtime_error>(names_of({})), refused);
    // Cut before its end record, or with the central directory said to lie beyond the data.
    EXPECT_EQ(error_text<std::runtime_error>(names_of({probe.begin(), probe.end() - 10})), refused);
    std::vector<unsigned char> moved = probe;
    // The indexing assumes the probe archive ends with a 22-byte end record and no comment. Offset
    // 16 holds the 4-byte little-endian directory offset, so flipping bit 6 of its byte 3 moves it
    // by 2^30 bytes, far past the data.
    moved[moved.size() - 22 + 16 + 3] ^= 0x40;  // high byte of the directory offset
    EXPECT_EQ(error_text<std::runtime_error>(names_of(moved)), refused);
    std::vector<unsigned char> counted = probe;
    // Offset 10 is the low byte of the record's total entry count.
    counted[counted.size() - 22 + 10] ^= 0x7F;  // more entries than the directory holds
    EXPECT_EQ(error_text<std::runtime_error>(names_of(counted)), refused);
}

}  // namespace
}  // namespace quorvel
