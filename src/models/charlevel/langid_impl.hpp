#pragma once
// The state of one loaded language identifier, shared by its plan, inputs and output.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "models/charlevel/charlevel_inputs.hpp"
#include "models/charlevel/langid_network.hpp"
#include "quorvel/models.hpp"

namespace quorvel {

struct LangIDPlan::Impl {
    // Opens the bundle and checks configuration, both vocabularies and the tensors once.
    Impl(std::filesystem::path path, bool verify_checksums);

    std::shared_ptr<ModelBundle> bundle;
    detail::CodepointIds char_ids;
    std::vector<std::string> tag_labels;  // indexed by tag id
    detail::LangIDNetwork network;
    std::int64_t unknown_id = 0;
    std::int64_t padding_id = 0;
    std::int64_t num_layers = 0;
    std::int64_t embedding_dim = 0;
    std::int64_t hidden_dim = 0;

    // One id per code point; invalid UTF-8 and the empty text fail.
    std::vector<std::int64_t> character_ids(const std::string& text) const;
    // 0 for every tag the subset allows and minus infinity for the others; empty for no subset.
    std::vector<float> language_mask(const std::vector<std::string>& lang_subset) const;
    std::vector<std::string> identify_many(const std::vector<std::string>& texts,
                                           const std::vector<std::string>& lang_subset) const;
};

}  // namespace quorvel
