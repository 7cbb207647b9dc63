#pragma once
// The state of one loaded tokenizer, shared by its plan, inputs and output.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "models/charlevel/tokenizer_inputs.hpp"
#include "models/charlevel/tokenizer_network.hpp"
#include "models/charlevel/tokenizer_output.hpp"
#include "models/charlevel/tokenizer_units.hpp"
#include "quorvel/models.hpp"

namespace quorvel {

struct TokenizerPlan::Impl {
    // Opens the bundle and checks configuration, lexicon, vocabulary and tensors once.
    Impl(std::filesystem::path path, bool verify_checksums);

    std::shared_ptr<ModelBundle> bundle;
    std::unordered_map<std::string, std::int64_t> unit_ids;
    detail::TokenizerNetwork network;  // tensor table, both LSTMs' parameters, zero states
    detail::TokenizerFeatureConfig features;
    detail::TokenizerOutputConfig output;  // shorthand, lang and the bundle's language
    std::int64_t padding_id = 0;
    std::int64_t unknown_id = 0;
    std::int64_t emb_dim = 0;
    std::int64_t hidden_dim = 0;
    std::int64_t rnn_layers = 0;
    std::int64_t batch_size = 32;
    bool hierarchical = false;
    bool use_mwt = false;
    bool skip_newline = false;
    double hier_invtemp = 0.0;

    std::vector<detail::TokenizerParagraph> split(const std::string& text) const {
        return detail::split_paragraphs(text, skip_newline);
    }
    // Labels of one paragraph of any length, run in windows of at most 1000 units.
    std::vector<std::int64_t> predict_paragraph(const detail::TokenizerParagraph& paragraph) const;
    // Labels of paragraphs of 1 to 1000 units in one packed pass, in argument order.
    std::vector<std::vector<std::int64_t>> predict_batch(
        const std::vector<const detail::TokenizerParagraph*>& paragraphs) const;
    // Labels of every paragraph, in order: those of at most 1000 units in batches of batch_size, longer
    // ones alone in windows.
    std::vector<std::vector<std::int64_t>> label_paragraphs(
        const std::vector<const detail::TokenizerParagraph*>& numbered) const;
    std::vector<Document> process_bulk(const std::vector<Document>& documents) const;

    // One vocabulary id per unit, <UNK> for units the vocabulary lacks.
    std::vector<std::int64_t> unit_id_list(const detail::TokenizerParagraph& paragraph) const;
    // The ids and features of paragraphs of 1 to 1000 units, padded for one packed pass.
    detail::TokenizerBatch batch_inputs(const std::vector<const detail::TokenizerParagraph*>& paragraphs) const;
};

}  // namespace quorvel
