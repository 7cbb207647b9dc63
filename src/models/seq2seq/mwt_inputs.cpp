// The boundary classifier's inputs: a token's characters as ids.

#include "models/seq2seq/mwt_impl.hpp"
#include "models/seq2seq/seq2seq_inputs.hpp"

namespace quorvel {

std::vector<std::int64_t> MWTPlan::Impl::character_ids(const std::vector<std::string>& characters) const {
    std::vector<std::int64_t> ids;
    ids.reserve(characters.size() + 2);
    ids.push_back(detail::kSeq2SeqStart);
    for (const std::string& character : characters) {
        const auto found = char_vocab.find(character);
        // The ids are bracketed by start and end, giving two more entries than characters;
        // word_starts drops those two positions. A character missing from char_vocab gets the
        // unknown id.
        ids.push_back(found == char_vocab.end() ? detail::kSeq2SeqUnknown : found->second);
    }
    ids.push_back(detail::kSeq2SeqEnd);
    return ids;
}

}  // namespace quorvel
