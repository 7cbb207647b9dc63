#pragma once
// The state of one loaded encoder-decoder, shared by its construction and its predictions.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/seq2seq/seq2seq_network.hpp"
#include "models/seq2seq/seq2seq_inputs.hpp"
#include "quorvel/models.hpp"

namespace quorvel {

struct Seq2SeqPlan::Impl {
    // Opens the bundle and checks configuration, vocabularies and tensors once.
    Impl(std::filesystem::path path, bool verify_checksums);

    std::shared_ptr<ModelBundle> bundle;
    detail::UnitVocab char_vocab;
    std::optional<detail::UnitVocab> pos_vocab;
    std::int64_t vocab_size = 0;
    std::int64_t emb_dim = 0;
    std::int64_t hidden_dim = 0;
    std::int64_t num_layers = 0;
    std::int64_t max_dec_len = 0;
    std::int64_t beam_size = 1;
    std::int64_t batch_size = 50;
    std::int64_t pos_dim = 0;
    bool pos = false;
    bool edit = false;
    bool copy = false;
    detail::Seq2SeqNetwork network;

    Seq2SeqPrediction predict(const std::string& text, const std::optional<std::string>& tag,
                              std::optional<std::int64_t> beam, bool forbid_unk) const;
    std::vector<Seq2SeqPrediction> predict_many(const std::vector<std::string>& texts,
                                                const std::vector<std::optional<std::string>>& tags,
                                                std::optional<std::int64_t> beam, bool forbid_unk) const;

private:
    // The tag's id (the unknown id when the vocabulary lacks it); none is an error for a tagged bundle.
    std::int64_t tag_id(const std::optional<std::string>& tag) const;
    std::int64_t beam_width(std::optional<std::int64_t> beam) const;
};

}  // namespace quorvel
