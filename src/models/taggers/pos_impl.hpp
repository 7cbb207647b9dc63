#pragma once
// The state of one loaded part-of-speech tagger, shared by its loading (pos_plan), its word ids (pos_inputs)
// and its tag strings and document flow (pos_output).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bundle/model_assets.hpp"
#include "models/taggers/pos_network.hpp"
#include "quorvel/models.hpp"

namespace quorvel {

struct POSPlan::Impl {
    // Opens the bundle and checks configuration, vocabularies and tensors once.
    Impl(std::filesystem::path path, bool verify_checksums);

    std::shared_ptr<ModelBundle> bundle;
    detail::Unit2Id word_vocab;
    detail::Unit2Id char_vocab;
    detail::Unit2Id pretrain_vocab;
    detail::Id2Unit upos_vocab;
    detail::Id2Unit xpos_vocab;                              // plain XPOS
    std::vector<detail::Id2Unit> xpos_component_vocabs;      // composite XPOS
    std::vector<std::pair<std::string, detail::Id2Unit>> feature_vocabs;  // by feature name, byte order
    std::string xpos_sep;
    bool word_lower = false;
    bool xpos_ignore = false;
    bool xpos_composite = false;
    bool charlm = false;
    bool has_transformer = false;
    detail::POSNetwork network;

    // The ids of one sentence's words; an empty word fails when the tagger reads characters itself.
    detail::POSSentenceIds sentence_ids(const std::vector<std::string>& words) const;
    // The tag strings of predicted ids, checked against the vocabularies.
    std::vector<POSTag> tags(const detail::POSPrediction& prediction) const;
    // Every sentence's tags (none for an empty one), computed in length-sorted batches; writes nothing.
    std::vector<std::vector<POSTag>> tag_all(const std::vector<WordSequence>& sentences) const;
    // Writes one sentence's tags; "_" clears a field.
    static void apply(const WordSequence& words, const std::vector<POSTag>& tags);
};

}  // namespace quorvel
