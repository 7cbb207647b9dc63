#pragma once
// The state of one loaded morphological segmenter, shared by its loading and its segmentation.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "models/charlevel/charlevel_inputs.hpp"
#include "models/charlevel/morphseg_actions.hpp"
#include "models/charlevel/morphseg_network.hpp"
#include "quorvel/models.hpp"

namespace quorvel {

struct MorphSegPlan::Impl {
    // Opens the bundle and checks configuration, architecture, both vocabularies and the tensors once.
    Impl(std::filesystem::path path, bool verify_checksums);

    std::shared_ptr<ModelBundle> bundle;
    std::vector<std::string> source_vocabulary;
    std::vector<std::string> target_vocabulary;
    detail::CodepointIds source_ids;
    detail::MorphSegActions actions;
    detail::MorphSegNetwork network;
    std::int64_t embedding_size = 0;
    std::int64_t hidden_size = 0;
    std::int64_t num_layers = 0;
    std::int64_t batch_size = 0;

    std::vector<std::vector<std::string>> segment_many(const std::vector<std::string>& words) const;
};

}  // namespace quorvel
