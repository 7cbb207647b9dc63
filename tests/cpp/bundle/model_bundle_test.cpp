/*
 * Opens model bundle fixture directories and checks how the loader refuses, accepts and exposes
 * them. Each broken fixture must throw a ModelBundleError with an exact message. The checksum
 * faults are raised only when verification is asked for. Good and accepted fixtures are checked
 * for their identity fields, their tensor descriptors, data pointers that survive moves, and the
 * absolute path kept for a relative directory. A last test counts the process's descriptors under
 * /proc to see that the files held are close-on-exec and are closed on destruction and after a
 * failed construction.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/expect_error.hpp"
#include "quorvel/bundle.hpp"

namespace {

namespace fs = std::filesystem;
using quorvel::ModelBundle;
using quorvel::ModelBundleError;

// The fixture bundles sit below this directory in broken, accepted, good and further
// subdirectories.
const fs::path kRoot = fs::path(QUORVEL_TEST_FIXTURE_DIR) / "bundle";

// Builds and drops a bundle and returns the ModelBundleError text it threw; verify decides whether
// checksums are checked.
std::string open_error(const fs::path& directory, bool verify) {
    return quorvel::testing::error_text<ModelBundleError>([&] { ModelBundle bundle(directory, verify); });
}

// One refused fixture: its directory name under broken, whether to verify, and the whole expected
// message.
struct BrokenCase {
    const char* name;
    bool verify;
    std::string message;  // "{dir}" stands for the case's directory
};

TEST(ModelBundle, BrokenBundlesFailWithTheirMessage) {
    // The missing-file message ends with the C library's own text for ENOENT, so it is taken from
    // strerror rather than written out.
    const std::string no_file = std::strerror(ENOENT);
    // Cases with verify false must fail while the manifest, paths, file sizes or tensor layout are
    // checked. The cases with verify true come last; most of them load when verification is off,
    // as the next test shows. A message with an "at manifest..." suffix pins the exact field,
    // while some type errors, such as version_float, carry no path.
    const BrokenCase cases[] = {
        {"missing_manifest", false, "cannot open JSON file: {dir}/manifest.json"},
        {"manifest_syntax", false, "expected object key at JSON byte 1"},
        {"manifest_not_object", false, "expected JSON object at manifest"},
        {"manifest_fifo", false, "cannot read JSON file: {dir}/manifest.json: not a regular file"},
        {"format", false, "unsupported model bundle format"},
        {"format_before_version", false, "unsupported model bundle format"},
        {"version", false, "unsupported model bundle version"},
        {"version_float", false, "expected JSON integer"},
        {"byte_order", false, "only little-endian bundles are supported"},
        {"missing_language", false, "missing JSON key 'language' at manifest"},
        {"numeric_language", false, "expected JSON string"},
        {"alignment_zero", false, "tensor alignment must be a non-zero power of two"},
        {"alignment_24", false, "tensor alignment must be a non-zero power of two"},
        {"alignment_negative", false, "expected a non-negative integer at manifest.tensor_alignment"},
        {"alignment_float", false, "expected JSON integer at manifest.tensor_alignment"},
        {"assets_path_empty", false, "bundle path must be non-empty and relative at manifest.assets.path"},
        {"assets_path_absolute", false, "bundle path must be non-empty and relative at manifest.assets.path"},
        {"assets_path_parent", false, "bundle path may not traverse parents at manifest.assets.path"},
        {"assets_path_inner_parent", false, "bundle path may not traverse parents at manifest.assets.path"},
        {"assets_path_number", false, "expected JSON string at manifest.assets.path"},
        {"assets_missing", false, "cannot open JSON file: {dir}/missing.json"},
        {"tensor_file_missing", false, "cannot open tensor file: {dir}/missing.bin: " + no_file},
        {"tensor_file_size", false, "tensor file size mismatch"},
        {"tensor_file_size_negative", false, "expected a non-negative integer at manifest.tensor_file.size"},
        {"tensor_file_size_missing", false, "missing JSON key 'size' at manifest.tensor_file"},
        {"artifacts_null", false, "expected JSON array at manifest.artifacts"},
        {"artifact_size", false, "artifact file size mismatch: 'pkg/model.pt2'"},
        {"artifact_sha_missing", false, "missing JSON key 'sha256' at manifest.artifacts[0]"},
        {"artifact_sha_number", false, "expected JSON string at manifest.artifacts[0].sha256"},
        {"artifact_path_parent", false, "bundle path may not traverse parents at manifest.artifacts[0].path"},
        {"tensors_missing", false, "missing JSON key 'tensors' at manifest"},
        {"tensor_name_number", false, "expected JSON string at manifest.tensors[0]"},
        {"tensor_offset_negative", false, "expected a non-negative integer at manifest.tensors[1].offset"},
        {"tensor_nbytes_float", false, "expected JSON integer at manifest.tensors[1].nbytes"},
        {"tensor_sha_missing", false, "missing JSON key 'sha256' at manifest.tensors[0]"},
        {"tensor_dimension_negative", false, "negative tensor dimension for 'w'"},
        {"tensor_dimension_float", false, "expected JSON integer at manifest.tensors[0].shape"},
        {"tensor_shape_null", false, "expected JSON array at manifest.tensors[0].shape"},
        {"tensor_misaligned", false, "misaligned tensor: 'b'"},
        {"tensor_out_of_order", false, "invalid tensor range: 'w'"},
        {"tensor_beyond_file", false, "invalid tensor range: 'u'"},
        {"tensor_nbytes_beyond_file", false, "invalid tensor range: 'u'"},
        {"tensor_dtype_float", false, "unsupported tensor dtype: float"},
        {"tensor_dtype_case", false, "unsupported tensor dtype: Float32"},
        {"tensor_overflow", false, "tensor size overflow: 'w'"},
        {"tensor_nbytes_mismatch", false, "tensor byte size does not match dtype and shape: 'w'"},
        {"tensor_duplicate", false, "duplicate tensor name: 'w'"},
        // A tensor must start on a multiple of its element size, whatever the alignment allows.
        {"tensor_element_misaligned", false, "misaligned tensor: 'x'"},
        // Files are refused when links lead out of the bundle, or when they are no regular file.
        {"tensor_file_link_out", false, "bundle path leaves the bundle directory at manifest.tensor_file.path"},
        {"assets_link_device", false, "bundle path leaves the bundle directory at manifest.assets.path"},
        {"artifact_link_out", false, "bundle path leaves the bundle directory at manifest.artifacts[0].path"},
        {"tensor_file_fifo", false, "cannot open tensor file: {dir}/fifo.bin: not a regular file"},
        {"assets_fifo", false, "cannot read JSON file: {dir}/fifo.json: not a regular file"},
        {"tensor_file_directory", false, "cannot open tensor file: {dir}/sub: not a regular file"},
        {"assets_sha_upper", true, "assets checksum mismatch"},
        {"assets_and_file_sha", true, "assets checksum mismatch"},
        {"assets_sha_missing", true, "missing JSON key 'sha256' at manifest.assets"},
        {"tensor_file_sha_number", true, "expected JSON string"},
        {"tensor_byte_changed", true, "tensor file checksum mismatch"},
        {"padding_byte_changed", true, "tensor file checksum mismatch"},
        {"tensor_sha", true, "tensor checksum mismatch: 'b'"},
        {"artifact_sha", true, "artifact checksum mismatch: 'pkg/model.pt2'"},
    };
    // Each fixture must exist first, so a missing directory stops the test instead of passing as
    // some other error.
    for (const BrokenCase& c : cases) {
        const fs::path directory = kRoot / "broken" / c.name;
        ASSERT_TRUE(fs::exists(directory)) << "missing fixture " << directory;
        std::string expected = c.message;
        // Only the first {dir} is replaced, and no expected message holds more than one; 5 is the
        // length of "{dir}".
        const auto placeholder = expected.find("{dir}");
        if (placeholder != std::string::npos) expected.replace(placeholder, 5, directory.string());
        EXPECT_EQ(open_error(directory, c.verify), expected) << "case " << c.name;
    }
}

// These checksum-fault fixtures load when verify is false, and the bundle then reports that its
// checksums were not verified rather than claiming they hold.
TEST(ModelBundle, ChecksumFaultsPassWithoutVerification) {
    for (const char* name : {"assets_sha_upper", "assets_and_file_sha", "assets_sha_missing", "tensor_file_sha_number",
                             "tensor_byte_changed", "tensor_sha", "artifact_sha"}) {
        ModelBundle bundle(kRoot / "broken" / name, false);
        EXPECT_FALSE(bundle.checksums_verified()) << name;
    }
    // A bundle with no sha256 fields, opened without verification, also reports false.
    ModelBundle unverified(kRoot / "accepted" / "no_sha_unverified", false);
    EXPECT_FALSE(unverified.checksums_verified());
}

// A regular file and a path that does not exist give the same message, which quotes the path as
// passed.
TEST(ModelBundle, NotADirectory) {
    const fs::path file = kRoot / "good" / "manifest.json";
    EXPECT_EQ(open_error(file, false), "model bundle is not a directory: " + file.string());
    EXPECT_EQ(open_error(kRoot / "nowhere", false), "model bundle is not a directory: " + (kRoot / "nowhere").string());
}

// good is opened with verification, so every checksum in it holds. tensor_names keeps the manifest
// order, and assets_json returns the assets file byte for byte.
TEST(ModelBundle, GoodBundleExposesIdentityTableAndData) {
    ModelBundle bundle(kRoot / "good", true);
    EXPECT_TRUE(bundle.checksums_verified());
    EXPECT_EQ(bundle.path(), kRoot / "good");
    EXPECT_EQ(bundle.language(), "en");
    EXPECT_EQ(bundle.processor(), "pos");
    EXPECT_EQ(bundle.package(), "ewt");
    EXPECT_EQ(bundle.vensil_version(), "1.10.0");
    EXPECT_EQ(bundle.resources_version(), "1.14.0");
    EXPECT_EQ(bundle.tensor_file_size(), fs::file_size(kRoot / "good" / "tensors.bin"));
    EXPECT_EQ(bundle.tensor_names(), (std::vector<std::string>{"w", "b", "scalar", "empty", "h", "u"}));
    std::ifstream assets(kRoot / "good" / "assets.json", std::ios::binary);
    EXPECT_EQ(bundle.assets_json(), std::string(std::istreambuf_iterator<char>(assets), {}));

    // b is int64 of shape {3}: 3 elements of 8 bytes give an nbytes of 24, placed at offset 64 of
    // tensors.bin. Its sha256 is kept as 64 hex characters.
    const quorvel::TensorDescriptor& b = bundle.tensor("b");
    EXPECT_EQ(b.dtype, "int64");
    EXPECT_EQ(b.shape, (std::vector<std::int64_t>{3}));
    EXPECT_EQ(b.offset, 64u);
    EXPECT_EQ(b.nbytes, 24u);
    EXPECT_EQ(b.sha256.size(), 64u);
    // tensor_data points into the mapped tensor file, so the values are read straight from it; b
    // holds 0, 1 and 2.
    const auto* values = static_cast<const std::int64_t*>(bundle.tensor_data("b"));
    EXPECT_EQ(values[0], 0);
    EXPECT_EQ(values[2], 2);
    EXPECT_EQ(*static_cast<const float*>(bundle.tensor_data("scalar")), 2.5f);
    EXPECT_EQ(bundle.tensor("scalar").nbytes, 4u);
    // A scalar has an empty shape yet 4 bytes for its one float, while the empty tensor holds 0
    // bytes.
    EXPECT_TRUE(bundle.tensor("scalar").shape.empty());
    EXPECT_EQ(bundle.tensor("empty").nbytes, 0u);

    // An unknown name and the empty name both throw from both the descriptor lookup and the data
    // lookup, with the name quoted.
    for (const char* name : {"missing", ""}) {
        const std::string expected = std::string("tensor is not present in bundle: '") + name + "'";
        EXPECT_EQ(quorvel::testing::error_text<ModelBundleError>([&] { bundle.tensor(name); }), expected);
        EXPECT_EQ(quorvel::testing::error_text<ModelBundleError>([&] { bundle.tensor_data(name); }), expected);
    }

    // Moving hands the mapping over; the pointers stay valid.
    ModelBundle moved(std::move(bundle));
    // The pointer taken before the move still compares equal, so moving hands over the same
    // mapping instead of remapping it.
    EXPECT_EQ(static_cast<const std::int64_t*>(moved.tensor_data("b")), values);
    // Move assignment onto a bundle that already holds another mapping replaces its identity and
    // its data with those of the moved bundle.
    ModelBundle other(kRoot / "accepted" / "edges", false);
    other = std::move(moved);
    EXPECT_EQ(other.processor(), "pos");
    EXPECT_EQ(static_cast<const std::int64_t*>(other.tensor_data("b"))[1], 1);
}

TEST(ModelBundle, AcceptedEdges) {
    // link_inside holds a link that resolves within the bundle directory, which verifies, whereas
    // links that lead out are refused in the broken cases.
    ModelBundle inside(kRoot / "accepted" / "link_inside", true);
    EXPECT_TRUE(inside.checksums_verified());

    ModelBundle edges(kRoot / "accepted" / "edges", true);
    // edges accepts a tensor at offset 3, and one that starts exactly at the file's end.
    EXPECT_EQ(edges.tensor("z").offset, 3u);
    EXPECT_EQ(edges.tensor("end").offset, edges.tensor_file_size());

    // A zero-byte tensor file with no tensors is accepted, even with verification.
    ModelBundle empty(kRoot / "accepted" / "empty_tensor_file", true);
    EXPECT_EQ(empty.tensor_file_size(), 0u);
    EXPECT_TRUE(empty.tensors().empty());

    // A relative directory is made absolute.
    const fs::path saved = fs::current_path();
    // The working directory is process-wide, so it is restored straight after construction, before
    // any assertion could end the test early.
    fs::current_path(kRoot);
    ModelBundle relative(fs::path("good"), false);
    fs::current_path(saved);
    EXPECT_TRUE(relative.path().is_absolute());
    EXPECT_EQ(relative.path(), kRoot / "good");
}

// Counts open descriptors by listing /proc/self/fd; the result is only compared with another count
// taken the same way.
int open_descriptor_count() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

TEST(ModelBundle, DescriptorsAreCloseOnExecAndReleased) {
    const int before = open_descriptor_count();
    {
        ModelBundle bundle(kRoot / "good", false);
        // The tensor file and the artifact stay open with the mapping, each close-on-exec.
        int held = 0;
        // Each fd entry is a link to its target, and targets under the good bundle are the
        // bundle's own files, each of which must carry FD_CLOEXEC.
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const fs::path target = fs::read_symlink(entry.path(), error);
            // Entries whose link cannot be read, and targets outside the bundle, are passed over
            // rather than counted.
            if (error || target.string().rfind((kRoot / "good").string(), 0) != 0) continue;
            ++held;
            const int descriptor = std::stoi(entry.path().filename().string());
            EXPECT_NE(fcntl(descriptor, F_GETFD) & FD_CLOEXEC, 0) << target;
        }
        // Exactly two descriptors, so the manifest and assets files, which also sit under good,
        // must be closed by the time construction returns.
        EXPECT_EQ(held, 2);
    }
    // Once the bundle's scope ends, the count is back to its starting value, so destruction closes
    // both files.
    EXPECT_EQ(open_descriptor_count(), before);
    // A failed construction leaves nothing open either.
    open_error(kRoot / "broken" / "tensor_sha", true);
    open_error(kRoot / "broken" / "artifact_size", false);
    EXPECT_EQ(open_descriptor_count(), before);
}

}  // namespace
