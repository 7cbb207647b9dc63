#pragma once
// The character language model over the tensors of an opened bundle: a one-direction LSTM that reads a
// sentence as one stream of characters ("\n", then each word followed by a space) and gives each word the
// state at its space. A backward model reads the sentence and every word reversed and gives the rows back
// in the caller's word order.

#include <ATen/core/Tensor.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "nn/lstm.hpp"
#include "nn/tensor_declaration.hpp"
#include "quorvel/bundle.hpp"

namespace quorvel::detail {

class NativeCharLM {
public:
    // Tensors are `prefix` + "char_emb.weight", "charlstm_h_init", "charlstm_c_init" and
    // "charlstm.lstm.*"; `assets` holds config, is_forward_lm and vocab (named "charlm assets" in errors).
    // A missing tensor is the bundle's ModelBundleError; every other refusal is a CharLMModelError (or the
    // JSON error of the assets).
    NativeCharLM(std::shared_ptr<ModelBundle> bundle, std::string prefix, const JsonValue& assets);

    // [words, hidden_size], one row per word in input order; [0, hidden_size] for no words.
    at::Tensor encode(const std::vector<std::string>& words) const;
    // One result per sentence in input order, as encode gives it, the same whatever the other sentences:
    // sentences run longest first in packed runs of bounded size (the second form's runs hold at most
    // `padded_characters` padded characters, or one sentence that is longer).
    std::vector<at::Tensor> encode_many(const std::vector<std::vector<std::string>>& sentences) const;
    std::vector<at::Tensor> encode_many(const std::vector<std::vector<std::string>>& sentences,
                                        std::size_t padded_characters) const;

    bool is_forward() const noexcept { return forward_; }
    std::int64_t hidden_size() const noexcept { return hidden_size_; }

private:
    struct Sequence {
        std::vector<std::int64_t> ids;
        std::vector<std::int64_t> rows;  // the position of each word's space, in the caller's word order
    };

    // Every tensor the model reads, checked against its sizes and `vocabulary` (the vocabulary's size).
    void declare(nn::TensorDeclaration& tensors, std::int64_t vocabulary);
    Sequence sequence_of(const std::vector<std::string>& words) const;
    std::int64_t id_of(std::uint32_t codepoint) const;
    at::Tensor empty_result() const;
    at::Tensor initial_state(const at::Tensor& state, std::int64_t batch) const;
    // The word-end states of the character ids [batch, length] (`kept` as for nn::Lstm::run_kept).
    at::Tensor run(std::vector<std::int64_t>& ids, std::int64_t batch, std::int64_t length,
                   const std::vector<std::int64_t>& lengths, const std::vector<std::int64_t>& kept,
                   std::int64_t kept_count) const;

    std::shared_ptr<ModelBundle> bundle_;
    std::string prefix_;
    std::unordered_map<std::uint32_t, std::int64_t> char_ids_;  // the vocabulary's single-character entries
    std::int64_t start_id_ = 0;
    std::int64_t space_id_ = 0;
    std::int64_t unknown_id_ = 1;
    at::Tensor embedding_;
    at::Tensor h_init_;
    at::Tensor c_init_;
    nn::Lstm lstm_;
    // The first layer's input product of every character, when it is no larger than twice the input
    // weights it stands in for; empty otherwise.
    nn::LstmTable table_;
    std::int64_t hidden_size_ = 0;
    std::int64_t num_layers_ = 0;
    bool forward_ = true;
};

}  // namespace quorvel::detail
