// TransformerEncoder: its three constructors, loading the compiled package, and the list forms of its
// encodings.

#include <ATen/Parallel.h>
#include <ATen/core/Tensor.h>
#include <c10/util/Exception.h>
#include <torch/csrc/inductor/aoti_package/model_package_loader.h>

#include <stdexcept>
#include <utility>

#include "encoders/compiled_package.hpp"
#include "encoders/transformer_encoder_impl.hpp"

namespace quorvel {

namespace detail {

// Returns the error text without its backtrace. c10::Error supplies it directly; for other
// exceptions the text is cut at the backtrace marker.
std::string libtorch_error_text(const std::exception& error) {
    if (const auto* libtorch = dynamic_cast<const c10::Error*>(&error)) return libtorch->what_without_backtrace();
    // Errors raised inside a compiled model reach us as plain exceptions that still carry the backtrace.
    std::string text = error.what();
    // Everything from the marker on is removed, and text without the marker is returned whole.
    const std::size_t backtrace = text.find("\nException raised from ");
    if (backtrace != std::string::npos) text.erase(backtrace);
    return text;
}

}  // namespace detail

namespace {

// The same name goes to the library check and to the loader, so both refer to one model inside the
// package.
constexpr const char* kModelName = "model";

// Copies a 2-D float matrix into one vector per row. Reading data + row * width assumes contiguous
// row-major storage, and data_ptr<float> requires a float tensor.
std::vector<std::vector<float>> rows_of(const at::Tensor& matrix) {
    std::vector<std::vector<float>> rows;
    // With no rows, size(1) and the data pointer are never touched.
    if (matrix.size(0) == 0) return rows;
    const std::int64_t width = matrix.size(1);
    const float* data = matrix.data_ptr<float>();
    rows.reserve(static_cast<std::size_t>(matrix.size(0)));
    for (std::int64_t row = 0; row < matrix.size(0); ++row) rows.emplace_back(data + row * width, data + (row + 1) * width);
    return rows;
}

}  // namespace

// The checks run in order: the path exists, the length bound holds, the thread count matches, then
// the package is verified and loaded.
TransformerEncoder::Impl::Impl(std::filesystem::path path, detail::SubwordTokenizer held,
                               std::size_t intra_op_threads, std::size_t max_length,
                               const detail::PackageSource& source)
    : model_path(std::move(path)), tokenizer(std::move(held)), model_max_length(max_length) {
    // A missing path yields a not-found status, which fails both tests below.
    const std::filesystem::file_status status = std::filesystem::status(model_path);
    if (!std::filesystem::is_regular_file(status) && !std::filesystem::is_directory(status)) {
        throw TransformerError("AOTInductor transformer model does not exist: " + model_path.string());
    }
    // Five is the least accepted value; subword_windows still throws for a longer sequence when
    // the stride would be 4 or less, as with a length of 8.
    if (model_max_length < 5) throw TransformerError("transformer model_max_length must be at least 5");
    // The pool is process-wide: changing it here would change every other model of the process.
    if (intra_op_threads != 0 && intra_op_threads != static_cast<std::size_t>(at::get_num_threads())) {
        throw TransformerError(
            "intra_op_threads cannot change the process-wide ATen thread pool during TransformerEncoder "
            "construction; call torch.set_num_threads() before constructing Quorvel models");
    }
    // Every failure inside reaches the caller as a TransformerError that names the model path and
    // carries the library text without its backtrace.
    try {
        // A non-empty refusal stops loading before any package is checked, and goes through the
        // same error path.
        if (!source.refusal.empty()) throw std::runtime_error(source.refusal);
        // In-memory bytes, when given, are checked instead of the file at model_path.
        if (source.bytes != nullptr) {
            detail::require_compiled_library(source.bytes, source.size, kModelName);
        } else {
            detail::require_compiled_library(model_path, kModelName);
        }
        // The loader may read from another path than the one reported in errors and by
        // model_path().
        const std::filesystem::path& load_path = source.load_path.empty() ? model_path : source.load_path;
        loader = std::make_unique<torch::inductor::AOTIModelPackageLoader>(load_path.string(), kModelName,
                                                                           false, 1, -1);
    } catch (const std::exception& error) {
        throw TransformerError("could not load AOTInductor transformer '" + model_path.string() +
                               "': " + detail::libtorch_error_text(error));
    }
}

TransformerEncoder::Impl::~Impl() = default;

// Dispatches to whichever tokenizer the variant holds; every alternative must provide
// encode(words, add_special_tokens).
WordPieceEncoding TransformerEncoder::Impl::tokenize(const std::vector<std::string>& words,
                                                     bool add_special_tokens) const {
    return std::visit([&](const auto& held) { return held.encode(words, add_special_tokens); }, tokenizer);
}

// WordPiece form: the subword options go to WordPieceTokenizer, and the path, threads and length
// go to Impl.
TransformerEncoder::TransformerEncoder(std::filesystem::path model_path, std::vector<std::string> vocabulary,
                                       bool lowercase, bool strip_accents, std::size_t intra_op_threads,
                                       std::size_t model_max_length, std::string unknown_token,
                                       std::string cls_token, std::string sep_token,
                                       std::string continuing_subword_prefix,
                                       std::size_t max_input_characters_per_word)
    : impl_(std::make_unique<Impl>(
          std::move(model_path),
          detail::SubwordTokenizer(std::in_place_type<WordPieceTokenizer>, std::move(vocabulary), lowercase,
                                   strip_accents, std::move(unknown_token), std::move(cls_token),
                                   std::move(sep_token), std::move(continuing_subword_prefix),
                                   max_input_characters_per_word),
          intra_op_threads, model_max_length)) {}

// Byte-level BPE form, built from the vocabulary and its merge pairs.
TransformerEncoder::TransformerEncoder(std::filesystem::path model_path, std::vector<std::string> vocabulary,
                                       std::vector<std::pair<std::string, std::string>> merges,
                                       bool add_prefix_space, std::size_t intra_op_threads,
                                       std::size_t model_max_length, std::string unknown_token,
                                       std::string cls_token, std::string sep_token)
    : impl_(std::make_unique<Impl>(
          std::move(model_path),
          detail::SubwordTokenizer(std::in_place_type<ByteBPETokenizer>, std::move(vocabulary), std::move(merges),
                                   std::move(unknown_token), std::move(cls_token), std::move(sep_token),
                                   add_prefix_space),
          intra_op_threads, model_max_length)) {}

// XLM-R form: a scored vocabulary plus the serialized map that PrecompiledCharsmap reads.
TransformerEncoder::TransformerEncoder(std::filesystem::path model_path, std::vector<std::string> vocabulary,
                                       std::vector<float> scores, std::vector<std::uint8_t> precompiled_charsmap,
                                       std::int64_t unknown_id, std::size_t intra_op_threads,
                                       std::size_t model_max_length, std::string cls_token,
                                       std::string sep_token)
    : impl_(std::make_unique<Impl>(
          std::move(model_path),
          detail::SubwordTokenizer(std::in_place_type<XLMRobertaTokenizer>, std::move(vocabulary),
                                   std::move(scores), std::move(precompiled_charsmap), unknown_id,
                                   std::move(cls_token), std::move(sep_token)),
          intra_op_threads, model_max_length)) {}

TransformerEncoder::TransformerEncoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here because Impl is a complete type in this file, which unique_ptr's deleter needs.
TransformerEncoder::TransformerEncoder(TransformerEncoder&& other) noexcept = default;
TransformerEncoder& TransformerEncoder::operator=(TransformerEncoder&& other) noexcept = default;
TransformerEncoder::~TransformerEncoder() = default;

WordPieceEncoding TransformerEncoder::tokenize(const std::vector<std::string>& words,
                                               bool add_special_tokens) const {
    return impl_->tokenize(words, add_special_tokens);
}

// The tensor forms return Impl's tensor as it is; the list forms copy it row by row through
// rows_of.
at::Tensor TransformerEncoder::encode_words_tensor(const std::vector<std::string>& words,
                                                   bool keep_endpoints) const {
    return impl_->encode_words(words, keep_endpoints);
}

std::vector<std::vector<float>> TransformerEncoder::encode(const std::vector<std::string>& words,
                                                           bool keep_endpoints) const {
    return rows_of(impl_->encode_words(words, keep_endpoints));
}

at::Tensor TransformerEncoder::encode_ids_tensor(const std::vector<std::int64_t>& input_ids,
                                                 const std::vector<std::int64_t>& attention_mask) const {
    return impl_->encode_ids(input_ids, attention_mask);
}

std::vector<std::vector<float>> TransformerEncoder::encode_ids(const std::vector<std::int64_t>& input_ids,
                                                               const std::vector<std::int64_t>& attention_mask) const {
    return rows_of(impl_->encode_ids(input_ids, attention_mask));
}

const std::filesystem::path& TransformerEncoder::model_path() const { return impl_->model_path; }

// Returns a fixed string; it is not read from the linked library.
std::string TransformerEncoder::runtime_version() { return "2.13.0"; }

}  // namespace quorvel
