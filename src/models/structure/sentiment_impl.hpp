#pragma once
// The state of one loaded sentiment classifier, shared by its loading, word lookup, batching and network.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bundle/model_assets.hpp"
#include "models/structure/sentiment_network.hpp"
#include "models/structure/structure_vocabulary.hpp"
#include "quorvel/models.hpp"

namespace quorvel {

struct SentimentPlan::Impl {
    // Opens the bundle and checks configuration, labels, vocabularies and tensors once.
    Impl(std::filesystem::path path, bool verify_checksums);
    ~Impl();

    std::shared_ptr<ModelBundle> bundle;
    detail::PretrainVocabulary pretrain;  // ids and whether words are lower-cased first
    detail::Unit2Id extra_vocab;
    std::vector<std::string> labels;
    detail::SentimentNetworkConfig network_config;
    // Every batch is padded to at least this many positions, so that every filter fits.
    std::int64_t min_padded_length = 0;
    detail::SentimentNetwork network;

    // One class per sentence in input order, longest sentences first in batches of at most `budget` words.
    std::vector<std::int64_t> classify_many(const std::vector<std::vector<std::string>>& sentences,
                                            std::size_t budget) const;
    // The network's inputs for sentences in batch order.
    detail::SentimentBatch make_batch(const std::vector<const std::vector<std::string>*>& sentences) const;
};

namespace detail {

// The pretrained vocabulary id of a word: its form, its form without a final single quote, its lower-cased
// form, else 1; spaces are looked up as U+00A0.
std::int64_t sentiment_word_id(const Unit2Id& vocabulary, bool lower, const std::string& word);

// Batches of positions, longest sentence first (stable); a batch takes sentences while their word counts
// add up to at most `budget` and always takes its first.
std::vector<std::vector<std::size_t>> sentiment_batches(const std::vector<std::size_t>& lengths,
                                                        std::size_t budget);

}  // namespace detail
}  // namespace quorvel
