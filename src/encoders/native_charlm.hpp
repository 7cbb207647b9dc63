#pragma once
// The character language model over the tensors of an opened bundle: a one-direction LSTM that reads a
// sentence as one stream of characters ("\n", then each word followed by a space) and gives each word the
// state at its space. A backward model reads the sentence and every word reversed and gives the rows back
// in the caller's word order.
//
// Models with the same weights and vocabulary (a language's tagger and parser carry the same pair) share
// one packed copy of the weights. While an identical model that reads rooted sentences (a parser's, with
// its root "\n" in front) is loaded, the others compute each sentence's rooted rows as well and leave them
// for it to take instead of computing them again. A backward model reads a sentence's words before
// anything in front of them, so its rooted rows hold the rows of the words (two more steps); a forward
// model's rows depend on the root, so it runs the rooted sentence beside the sentence, in the same steps.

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

    // Marks this model as one that is given rooted sentences ("\n" first, as a parser's): it takes the
    // rows that identical models left for them.
    void read_rooted();
    // The bytes of rooted rows left for readers of this model's weights.
    std::size_t remembered_bytes() const;
    // Whether the two models share their packed weights.
    bool shares_weights_with(const NativeCharLM& other) const noexcept { return shared_ == other.shared_; }

    bool is_forward() const noexcept { return forward_; }
    std::int64_t hidden_size() const noexcept { return hidden_size_; }

private:
    struct Sequence {
        std::vector<std::int64_t> ids;
        std::vector<std::int64_t> rows;  // the position of each word's space, in the caller's word order
    };

    struct Shared;
    struct Reader;

    // The shared part of a live model identical to the one `own` was made for, or else `own`, registered so
    // that identical models loaded later take it instead of their own.
    static std::shared_ptr<Shared> share_identical(std::shared_ptr<Shared> own);

    // Every tensor the model reads, checked against its sizes and `vocabulary` (the vocabulary's size).
    void declare(nn::TensorDeclaration& tensors, std::int64_t vocabulary);
    // The tensors whose bytes, with the descriptor, make two models compute the same: the embedding, the
    // initial states and the LSTM's weights.
    std::vector<at::Tensor> identity_tensors() const;
    // Direction, sizes, ids, and the identity tensors' dtypes and shapes (bytes aside).
    std::string descriptor() const;
    // "\n" as a first word in front of the words when `rooted`.
    Sequence sequence_of(const std::vector<std::string>& words, bool rooted = false) const;
    std::int64_t id_of(std::uint32_t codepoint) const;
    at::Tensor empty_result() const;
    at::Tensor initial_state(const at::Tensor& state, std::int64_t batch) const;
    // The word-end states of the character ids [batch, length] (`kept` as for nn::Lstm::run_kept).
    at::Tensor run(std::vector<std::int64_t>& ids, std::int64_t batch, std::int64_t length,
                   const std::vector<std::int64_t>& lengths, const std::vector<std::int64_t>& kept,
                   std::int64_t kept_count) const;
    // Each sequence's rows, in packed runs as encode_many describes.
    std::vector<at::Tensor> run_sequences(const std::vector<Sequence>& sequences, std::size_t padded_characters) const;

    std::shared_ptr<ModelBundle> bundle_;
    std::string prefix_;
    std::unordered_map<std::uint32_t, std::int64_t> char_ids_;  // the vocabulary's single-character entries
    std::int64_t start_id_ = 0;
    std::int64_t space_id_ = 0;
    std::int64_t unknown_id_ = 1;
    at::Tensor embedding_;
    at::Tensor h_init_;
    at::Tensor c_init_;
    // The LSTM, its table and the rows left for rooted sentences, shared by identical models.
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Reader> reader_;  // set once read_rooted marks the model
    std::int64_t hidden_size_ = 0;
    std::int64_t num_layers_ = 0;
    bool forward_ = true;
};

}  // namespace quorvel::detail
