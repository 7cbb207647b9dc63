#pragma once
// The state of one loaded dependency parser, shared by its loading (depparse_plan), its word ids
// (depparse_inputs) and its tree decoding and document flow (depparse_output).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bundle/model_assets.hpp"
#include "decode/head_constraints.hpp"
#include "models/taggers/depparse_network.hpp"
#include "quorvel/models.hpp"

namespace quorvel {

struct DepparsePlan::Impl {
    // Opens the bundle and checks configuration, runtime contract, vocabularies and tensors once.
    Impl(std::filesystem::path path, bool verify_checksums);

    std::shared_ptr<ModelBundle> bundle;
    detail::Unit2Id word_vocab;
    detail::Unit2Id lemma_vocab;
    detail::Unit2Id char_vocab;
    detail::Unit2Id upos_vocab;
    detail::Unit2Id xpos_vocab;                          // plain XPOS
    std::vector<detail::Unit2Id> xpos_component_vocabs;  // composite XPOS
    detail::Unit2Id pretrain_vocab;
    detail::Id2Unit deprel_labels;     // the first four are reserved
    detail::LabelGroups label_groups;  // the group of each relation class
    std::string xpos_sep;
    bool word_lower = false;
    bool lemma_lower = false;
    bool xpos_ignore = false;
    bool xpos_composite = false;
    bool charlm = false;
    bool has_transformer = false;
    detail::DepparseNetwork network;

    detail::DepparseSentenceIds sentence_ids(const std::vector<DepparseWord>& words) const;
    // The tree and relations of one sentence's scores, with the head constraints applied.
    std::vector<DependencyPrediction> parse_scored(const detail::DepparseScores& scores) const;
    // Sentences of at least one word each; `batched` selects budgeted batches over one run per sentence.
    std::vector<std::vector<DependencyPrediction>> parse(const std::vector<const std::vector<DepparseWord>*>& sentences,
                                                         bool batched) const;
    // Every sentence's predictions (none for an empty one), parsed in budgeted batches; writes nothing.
    std::vector<std::vector<DependencyPrediction>> parse_all(const std::vector<WordSequence>& sentences) const;
};

}  // namespace quorvel
