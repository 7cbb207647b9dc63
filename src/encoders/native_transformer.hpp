#pragma once
// The transformer of a model bundle: a TransformerEncoder configured from the bundle's `assets.transformer`
// over a compiled package kept among the bundle's artifacts. Models that encode words with a transformer
// hold one and call it inside their inference-mode guard.

#include <ATen/core/Tensor.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quorvel/bundle.hpp"
#include "quorvel/encoders.hpp"

namespace quorvel::detail {

class NativeTransformer {
public:
    // Reads the assets (JSON errors pass through as JsonError) and loads the package; other failures are
    // TransformerError, WordPieceError or SubwordError.
    NativeTransformer(std::shared_ptr<ModelBundle> bundle, const JsonValue& transformer_assets);

    // float32 [rows, hidden_size()]: a row per word (its last subword's), framed by the sequence's first and
    // last rows when keep_endpoints; [0, hidden_size()] when there is none.
    at::Tensor encode(const std::vector<std::string>& words, bool keep_endpoints) const;
    // float32 [ids, hidden_size()] of one run over the ids (an empty mask means all ones).
    at::Tensor encode_ids(const std::vector<std::int64_t>& input_ids,
                          const std::vector<std::int64_t>& attention_mask) const;
    WordPieceEncoding tokenize(const std::vector<std::string>& words, bool add_special_tokens) const;
    std::int64_t hidden_size() const { return hidden_size_; }

private:
    at::Tensor checked(at::Tensor rows) const;

    // Keeps the bundle (and so the checked package file) open as long as the encoder.
    std::shared_ptr<ModelBundle> bundle_;
    std::unique_ptr<TransformerEncoder> encoder_;
    std::int64_t hidden_size_ = 0;
};

}  // namespace quorvel::detail
