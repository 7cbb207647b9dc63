#pragma once
// The state of one loaded constituency parser, shared by its loading, word lookup, parsing and output.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bundle/model_assets.hpp"
#include "models/structure/constituency_network.hpp"
#include "models/structure/structure_vocabulary.hpp"
#include "models/structure/constituency_transitions.hpp"
#include "quorvel/models.hpp"

namespace quorvel {

struct ConstituencyPlan::Impl {
    // Opens the bundle and checks configuration, runtime contract, transitions, vocabularies and tensors.
    Impl(std::filesystem::path path, bool verify_checksums);
    ~Impl();

    std::shared_ptr<ModelBundle> bundle;
    detail::PretrainVocabulary pretrain;  // ids and whether words are lower-cased first
    detail::Unit2Id delta_vocab;
    detail::Unit2Id tag_vocab;
    detail::TransitionRules rules;  // transitions, root labels, unary limit, dummy rows
    detail::ConstituencyNetworkConfig network_config;
    bool uses_xpos = false;
    detail::ConstituencyNetwork network;

    // One outcome per sentence; sentences must be non-empty with one tag per word.
    std::vector<detail::ConstituencyOutcome> parse(const std::vector<const std::vector<std::string>*>& words,
                                                   const std::vector<const std::vector<std::string>*>& tags) const;
    // The vocabulary ids of one sentence.
    detail::ConstituencySentence lookup(const std::vector<std::string>& words,
                                        const std::vector<std::string>& tags) const;
};

namespace detail {

// The pretrained id of a word: its form, or when that is absent or the unknown id, its lower-cased form's;
// 1 when neither is present.
std::int64_t constituency_pretrained_id(const Unit2Id& vocabulary, bool lower, const std::string& word);

}  // namespace detail
}  // namespace quorvel
