#pragma once
// The state of one loaded entity tagger, shared by its loading (ner_plan), its token ids (ner_inputs) and its
// decoding and document flow (ner_output).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bundle/model_assets.hpp"
#include "models/taggers/ner_network.hpp"
#include "quorvel/models.hpp"

namespace quorvel {

struct NERPlan::Impl {
    // Opens the bundle and checks configuration, vocabularies and tensors once.
    Impl(std::filesystem::path path, bool verify_checksums);

    std::shared_ptr<ModelBundle> bundle;
    detail::Unit2Id word_vocab;
    detail::Unit2Id delta_vocab;
    detail::Unit2Id char_vocab;
    std::vector<detail::Id2Unit> tag_columns;
    std::int64_t predict_tagset = 0;
    bool lowercase = true;
    bool char_lowercase = false;
    bool word_lower = false;
    bool delta_lower = false;
    bool charlm = false;
    bool has_transformer = false;
    detail::NERNetwork network;

    detail::NERSentenceIds sentence_ids(const std::vector<std::string>& tokens) const;
    // Viterbi decoding of the scores, the decoded column's tag strings, then the BIOES repair.
    std::vector<std::string> decode(const detail::NERScores& scores) const;
    std::vector<std::string> tag(const std::vector<std::string>& tokens) const;
};

}  // namespace quorvel
