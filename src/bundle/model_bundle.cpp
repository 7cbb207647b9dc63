// Opening a model bundle: manifest checks, assets text, the mapped tensor file and artifacts, the tensor
// table and, on request, the SHA-256 checksums.

#include <string>
#include <unordered_map>

#include "bundle/bundle_artifact.hpp"
#include "bundle/bundle_path.hpp"
#include "bundle/mapped_file.hpp"
#include "bundle/mapped_pages.hpp"
#include "quorvel/bundle.hpp"

namespace quorvel {

// Holds the state of one opened bundle, filled in order by open_bundle. name_index maps each
// tensor name to its position in tensors.
struct ModelBundle::Impl {
    std::filesystem::path directory;
    std::string language;
    std::string processor;
    std::string package;
    std::string vensil_version;
    std::string resources_version;
    bool checksums_verified = false;
    std::string assets;
    std::vector<TensorDescriptor> tensors;
    std::unordered_map<std::string, std::size_t> name_index;
    std::unique_ptr<detail::MappedFile> tensor_file;
    std::vector<detail::BundleArtifact> artifacts;

    // The view is copied into a std::string for the lookup; an unknown name throws rather than
    // giving null.
    const TensorDescriptor& find(std::string_view name) const {
        auto found = name_index.find(std::string(name));
        if (found == name_index.end()) {
            throw ModelBundleError("tensor is not present in bundle: '" + std::string(name) + "'");
        }
        return tensors[found->second];
    }
};

namespace {

using detail::JsonValue;

// value & (value - 1) clears the lowest set bit, so only a single set bit leaves zero: 16 passes,
// 24 leaves 16 and fails, and 0 is excluded first.
bool is_power_of_two(std::uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Multiplies the dimensions into a byte count; false when the product leaves 64 bits.
bool byte_count(std::uint64_t element_size, const std::vector<std::int64_t>& shape, std::uint64_t& count) {
    // For float32 with shape [3, 4] the count is 4 * 3 * 4 = 48 bytes. An empty shape gives the
    // element size, and any zero dimension gives 0. The division test catches overflow before the
    // multiply.
    count = element_size;
    for (std::int64_t dimension : shape) {
        const std::uint64_t factor = static_cast<std::uint64_t>(dimension);
        if (factor != 0 && count > UINT64_MAX / factor) return false;
        count *= factor;
    }
    return true;
}

// Checks run in order: the assets, the whole tensor file, each tensor, then each artifact. The
// first mismatch throws, and checksums_verified is set only after every check passes.
void verify_checksums(const JsonValue& manifest, ModelBundle::Impl& state) {
    const std::string& assets_sha = manifest.at("assets", "manifest").at("sha256", "manifest.assets").as_string();
    if (detail::sha256_hex(state.assets.data(), state.assets.size()) != assets_sha) {
        throw ModelBundleError("assets checksum mismatch");
    }
    const std::string& file_sha =
        manifest.at("tensor_file", "manifest").at("sha256", "manifest.tensor_file").as_string();
    const unsigned char* base = state.tensor_file->data();
    if (detail::sha256_hex(base, state.tensor_file->size()) != file_sha) {
        throw ModelBundleError("tensor file checksum mismatch");
    }
    for (const TensorDescriptor& tensor : state.tensors) {
        // An empty tensor has no bytes to point at, so a null pointer with length zero is hashed
        // instead.
        const unsigned char* start = tensor.nbytes == 0 ? nullptr : base + tensor.offset;
        if (detail::sha256_hex(start, tensor.nbytes) != tensor.sha256) {
            throw ModelBundleError("tensor checksum mismatch: '" + tensor.name + "'");
        }
    }
    for (const detail::BundleArtifact& artifact : state.artifacts) {
        if (detail::sha256_hex(artifact.file->data(), artifact.file->size()) != artifact.sha256) {
            throw ModelBundleError("artifact checksum mismatch: '" + artifact.path + "'");
        }
    }
    // Reading every byte made every page resident; the layers fault in again only what they read.
    detail::release_mapped_pages(base, state.tensor_file->size());
    for (const detail::BundleArtifact& artifact : state.artifacts) {
        detail::release_mapped_pages(artifact.file->data(), artifact.file->size());
    }
    state.checksums_verified = true;
}

// Tensors must come in ascending offset order without overlap; running_end is the end of the
// tensor before the current one.
void read_tensor_table(const JsonValue& manifest, std::uint64_t alignment, ModelBundle::Impl& state) {
    const JsonValue::Array& entries = manifest.at("tensors", "manifest").as_array("manifest.tensors");
    const std::uint64_t file_size = state.tensor_file->size();
    std::uint64_t running_end = 0;
    state.tensors.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string context = "manifest.tensors[" + std::to_string(i) + "]";
        const JsonValue& entry = entries[i];
        TensorDescriptor tensor;
        tensor.name = entry.at("name", context).as_string(context);
        tensor.dtype = entry.at("dtype", context).as_string(context);
        tensor.offset = detail::require_non_negative(entry.at("offset", context), context + ".offset");
        tensor.nbytes = detail::require_non_negative(entry.at("nbytes", context), context + ".nbytes");
        tensor.sha256 = entry.at("sha256", context).as_string(context);
        const std::string shape_context = context + ".shape";
        const JsonValue::Array& shape = entry.at("shape", context).as_array(shape_context);
        tensor.shape.reserve(shape.size());
        for (const JsonValue& dimension : shape) {
            const std::int64_t value = dimension.as_integer(shape_context);
            if (value < 0) throw ModelBundleError("negative tensor dimension for '" + tensor.name + "'");
            tensor.shape.push_back(value);
        }
        const std::string quoted = "'" + tensor.name + "'";
        if (tensor.offset % alignment != 0) throw ModelBundleError("misaligned tensor: " + quoted);
        // offset > file_size is tested before file_size - offset so that the subtraction cannot
        // wrap; in a 100-byte file, offset 96 with nbytes 8 fails, since 8 > 4.
        if (tensor.offset < running_end || tensor.offset > file_size || tensor.nbytes > file_size - tensor.offset) {
            throw ModelBundleError("invalid tensor range: " + quoted);
        }
        const std::uint64_t element_size = detail::dtype_size(tensor.dtype);
        // Views read elements in place, so each tensor must start on a multiple of its element size
        // whatever the bundle's alignment says (the mapping itself starts on a page).
        if (tensor.offset % element_size != 0) throw ModelBundleError("misaligned tensor: " + quoted);
        std::uint64_t expected = 0;
        if (!byte_count(element_size, tensor.shape, expected)) throw ModelBundleError("tensor size overflow: " + quoted);
        if (expected != tensor.nbytes) {
            throw ModelBundleError("tensor byte size does not match dtype and shape: " + quoted);
        }
        // The name is indexed at the position it is about to take in tensors, so the push_back
        // below must follow this step.
        if (!state.name_index.emplace(tensor.name, state.tensors.size()).second) {
            throw ModelBundleError("duplicate tensor name: " + quoted);
        }
        // The sum cannot overflow, because the range test above bounds nbytes by file_size -
        // offset.
        running_end = tensor.offset + tensor.nbytes;
        state.tensors.push_back(std::move(tensor));
    }
}

void open_bundle(const std::filesystem::path& directory, bool verify, ModelBundle::Impl& state) {
    const JsonValue manifest = detail::load_json(directory / "manifest.json");
    // Format, version and byte order are checked before any file named in the manifest is opened.
    if (manifest.at("format", "manifest").as_string() != "quorvel-model-bundle") {
        throw ModelBundleError("unsupported model bundle format");
    }
    if (manifest.at("format_version", "manifest").as_integer() != 1) {
        throw ModelBundleError("unsupported model bundle version");
    }
    if (manifest.at("byte_order", "manifest").as_string() != "little") {
        throw ModelBundleError("only little-endian bundles are supported");
    }
    state.language = manifest.at("language", "manifest").as_string();
    state.processor = manifest.at("processor", "manifest").as_string();
    state.package = manifest.at("package", "manifest").as_string();
    state.vensil_version = manifest.at("vensil_version", "manifest").as_string();
    state.resources_version = manifest.at("resources_version", "manifest").as_string();
    const std::uint64_t alignment =
        detail::require_non_negative(manifest.at("tensor_alignment", "manifest"), "manifest.tensor_alignment");
    // read_tensor_table takes offsets modulo this alignment, so zero must be refused here.
    if (!is_power_of_two(alignment)) throw ModelBundleError("tensor alignment must be a non-zero power of two");

    const JsonValue& assets = manifest.at("assets", "manifest");
    const std::filesystem::path assets_path =
        detail::require_bundle_path(assets.at("path", "manifest.assets"), "manifest.assets.path");
    // The assets are kept as text and are not parsed in this file; verify_checksums only hashes
    // their bytes.
    state.assets =
        detail::load_text_file(detail::contained_bundle_file(directory, assets_path, "manifest.assets.path"));

    const JsonValue& tensor_file = manifest.at("tensor_file", "manifest");
    const std::filesystem::path tensor_path =
        detail::require_bundle_path(tensor_file.at("path", "manifest.tensor_file"), "manifest.tensor_file.path");
    state.tensor_file = std::make_unique<detail::MappedFile>(
        detail::contained_bundle_file(directory, tensor_path, "manifest.tensor_file.path"));
    const std::uint64_t size =
        detail::require_non_negative(tensor_file.at("size", "manifest.tensor_file"), "manifest.tensor_file.size");
    // The declared size is compared with the mapped size even when checksums are not verified.
    if (size != state.tensor_file->size()) throw ModelBundleError("tensor file size mismatch");

    // The artifacts member is optional; each entry is mapped and size-checked like the tensor
    // file, while its checksum is only stored here and compared in verify_checksums.
    if (const JsonValue* artifacts = manifest.find("artifacts")) {
        const JsonValue::Array& entries = artifacts->as_array("manifest.artifacts");
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string context = "manifest.artifacts[" + std::to_string(i) + "]";
            const JsonValue& entry = entries[i];
            const std::filesystem::path relative =
                detail::require_bundle_path(entry.at("path", context), context + ".path");
            detail::BundleArtifact artifact;
            artifact.path = relative.string();
            artifact.file = std::make_unique<detail::MappedFile>(
                detail::contained_bundle_file(directory, relative, context + ".path"));
            const std::uint64_t artifact_size =
                detail::require_non_negative(entry.at("size", context), context + ".size");
            if (artifact_size != artifact.file->size()) {
                throw ModelBundleError("artifact file size mismatch: '" + artifact.path + "'");
            }
            artifact.sha256 = entry.at("sha256", context).as_string(context + ".sha256");
            state.artifacts.push_back(std::move(artifact));
        }
    }

    // The tensor table is read after the tensor file is mapped, since every range is checked
    // against its size.
    read_tensor_table(manifest, alignment, state);
    if (verify) verify_checksums(manifest, state);
}

}  // namespace

ModelBundle::ModelBundle(std::filesystem::path directory, bool verify_checksums) {
    auto state = std::make_unique<Impl>();
    // Made absolute without resolving links; path() reports this form.
    state->directory = std::filesystem::absolute(directory);
    if (!std::filesystem::is_directory(std::filesystem::status(state->directory))) {
        throw ModelBundleError("model bundle is not a directory: " + state->directory.string());
    }
    // Errors from parsing and from typed access come out as JsonError and are rethrown as
    // ModelBundleError with the same message.
    try {
        open_bundle(state->directory, verify_checksums, *state);
    } catch (const detail::JsonError& error) {
        throw ModelBundleError(error.what());
    }
    // Files opened so far are released with `state` when a step above throws.
    impl_ = std::move(state);
}

ModelBundle::ModelBundle(ModelBundle&& other) noexcept = default;
ModelBundle& ModelBundle::operator=(ModelBundle&& other) noexcept = default;
ModelBundle::~ModelBundle() = default;

const std::filesystem::path& ModelBundle::path() const { return impl_->directory; }
const std::string& ModelBundle::language() const { return impl_->language; }
const std::string& ModelBundle::processor() const { return impl_->processor; }
const std::string& ModelBundle::package() const { return impl_->package; }
const std::string& ModelBundle::vensil_version() const { return impl_->vensil_version; }
const std::string& ModelBundle::resources_version() const { return impl_->resources_version; }
bool ModelBundle::checksums_verified() const { return impl_->checksums_verified; }
std::uint64_t ModelBundle::tensor_file_size() const { return impl_->tensor_file->size(); }
const std::vector<TensorDescriptor>& ModelBundle::tensors() const { return impl_->tensors; }
const std::string& ModelBundle::assets_json() const { return impl_->assets; }

std::vector<std::string> ModelBundle::tensor_names() const {
    std::vector<std::string> names;
    names.reserve(impl_->tensors.size());
    for (const TensorDescriptor& tensor : impl_->tensors) names.push_back(tensor.name);
    return names;
}

const TensorDescriptor& ModelBundle::tensor(std::string_view name) const { return impl_->find(name); }

// An empty tensor file has no mapping, so every tensor's data is null then; otherwise the result
// points into the read-only mapping the bundle owns.
const void* ModelBundle::tensor_data(std::string_view name) const {
    const TensorDescriptor& tensor = impl_->find(name);
    const unsigned char* base = impl_->tensor_file->data();
    return base == nullptr ? nullptr : base + tensor.offset;
}

namespace detail {

// Both sides are normalized lexically, so "./vocab/../vocab/a.bin" matches "vocab/a.bin". Links
// are not resolved, and the first match in manifest order wins.
const BundleArtifact* find_bundle_artifact(const ModelBundle& bundle, std::string_view relative) {
    const std::filesystem::path wanted = std::filesystem::path(relative).lexically_normal();
    for (const BundleArtifact& artifact : bundle.impl_->artifacts) {
        if (std::filesystem::path(artifact.path).lexically_normal() == wanted) return &artifact;
    }
    return nullptr;
}

}  // namespace detail

}  // namespace quorvel
