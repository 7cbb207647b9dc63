#pragma once
// The state of one loaded multi-word-token expander, in whichever of its three modes the bundle selects.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "models/seq2seq/mwt_network.hpp"
#include "quorvel/models.hpp"

namespace quorvel {

struct MWTPlan::Impl {
    Impl(std::filesystem::path path, bool verify_checksums);

    std::shared_ptr<ModelBundle> bundle;
    std::unique_ptr<Seq2SeqPlan> seq2seq;  // encoder-decoder mode only
    std::unordered_map<std::string, std::string> expansion_dict;
    std::unordered_map<std::string, std::int64_t> char_vocab;
    std::unique_ptr<detail::MWTBoundaryNetwork> classifier;  // exact-pieces mode only
    bool dict_only = false;
    bool ensemble_dict = false;
    bool force_exact_pieces = false;

    std::string expand(const std::string& token) const;

private:
    // The dictionary's expansion of the token as spelled, all upper case or capitalised; none on a miss.
    std::optional<std::string> look_up(const std::string& token) const;
    std::string decode(const std::string& token) const;
    std::string cut_into_pieces(const std::string& token) const;
    // What the boundary classifier reads: start, one id per character (the unknown id for a character the
    // vocabulary lacks), end.
    std::vector<std::int64_t> character_ids(const std::vector<std::string>& characters) const;
};

}  // namespace quorvel
