#pragma once
// The state of one loaded morphological segmenter, shared by its plan, inputs and output.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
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

    // The distinct normalised texts of a word list, each once. The character views point into `texts`,
    // so an Inputs is moved, never copied.
    struct Inputs {
        Inputs() = default;
        Inputs(Inputs&&) = default;
        Inputs(const Inputs&) = delete;
        Inputs& operator=(const Inputs&) = delete;

        std::vector<std::string> texts;
        std::vector<std::vector<std::string_view>> characters;  // per text, one view per code point
        std::vector<std::vector<std::int64_t>> ids;             // per text, one source id per code point
        std::vector<std::size_t> distinct_of;                   // per word, the position of its text
    };
    Inputs inputs(const std::vector<std::string>& words) const;
    std::vector<std::vector<std::string>> segment_many(const std::vector<std::string>& words) const;
};

}  // namespace quorvel
