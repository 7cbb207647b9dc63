#pragma once
// The state of one loaded lemmatizer: its dictionaries, flags and encoder-decoder.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "quorvel/models.hpp"

namespace quorvel {

struct LemmaPlan::Impl {
    // Opens the bundle, reads flags and dictionaries and, unless the bundle is dictionary-only, builds the
    // encoder-decoder on the same directory.
    Impl(std::filesystem::path path, bool verify_checksums);

    std::shared_ptr<ModelBundle> bundle;
    std::unique_ptr<Seq2SeqPlan> seq2seq;
    // Part-of-speech key ("*" for every tag) to word to lemma.
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> pos_dict;
    bool dict_only = false;
    bool ensemble_dict = false;
    bool caseless = false;
    bool pos = false;

    std::string lemmatize(const std::string& word, const std::optional<std::string>& upos) const;
    // One lemma per word, in input order; every word the dictionaries leave goes to one batched call.
    std::vector<std::string> lemmatize_many(const std::vector<std::string>& words,
                                            const std::vector<std::optional<std::string>>& tags) const;

private:
    // The lookup key and tag key of a word, and its lemma when the dictionaries settle it.
    struct Lookup {
        std::string key;
        std::string tag;
        std::optional<std::string> lemma;
    };
    Lookup look_up(const std::string& word, const std::optional<std::string>& upos) const;
    // The lemma a prediction gives for the lookup key.
    static std::string correct(const Seq2SeqPrediction& prediction, const std::string& key);
};

}  // namespace quorvel
