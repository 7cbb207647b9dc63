#pragma once
// The inside of TransformerEncoder, shared by its construction, its runs and NativeTransformer.

#include <ATen/core/Tensor.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "quorvel/encoders.hpp"

namespace torch::inductor {
class AOTIModelPackageLoader;
}  // namespace torch::inductor

namespace quorvel {

namespace detail {

using SubwordTokenizer = std::variant<WordPieceTokenizer, ByteBPETokenizer, XLMRobertaTokenizer>;

// Where a package's bytes come from when the encoder does not simply read its path: a bundle artifact is
// loaded from the file the bundle already opened and checked, never from whatever the path names later.
struct PackageSource {
    // Path the loader reads; empty for the model path itself.
    std::filesystem::path load_path;
    // The package's bytes, already mapped; null to map the file for the library check.
    const unsigned char* bytes = nullptr;
    std::size_t size = 0;
    // Non-empty: the package must not be loaded, for this reason.
    std::string refusal;
};

// The text of a LibTorch failure without the backtrace that LibTorch appends.
std::string libtorch_error_text(const std::exception& error);

}  // namespace detail

struct TransformerEncoder::Impl {
    // Destroyed in reverse: loader, tokenizer, path.
    std::filesystem::path model_path;
    detail::SubwordTokenizer tokenizer;
    std::uint64_t model_max_length = 0;
    std::unique_ptr<torch::inductor::AOTIModelPackageLoader> loader;

    // Checks the path, the length and the thread count, then loads the package.
    Impl(std::filesystem::path path, detail::SubwordTokenizer held, std::size_t intra_op_threads,
         std::size_t max_length, const detail::PackageSource& source = {});
    ~Impl();

    WordPieceEncoding tokenize(const std::vector<std::string>& words, bool add_special_tokens) const;
    // One model run over `count` ids and a mask of as many values: [count, hidden].
    at::Tensor run(const std::int64_t* ids, std::size_t count, const std::int64_t* mask) const;
    at::Tensor encode_words(const std::vector<std::string>& words, bool keep_endpoints) const;
    at::Tensor encode_ids(const std::vector<std::int64_t>& input_ids,
                          const std::vector<std::int64_t>& attention_mask) const;
};

}  // namespace quorvel
