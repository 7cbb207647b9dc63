// Constituency inputs without tensors: the vocabulary ids of a sentence's words and tags.

#include "document/unicode.hpp"
#include "models/structure/constituency_impl.hpp"
#include "models/structure/structure_vocabulary.hpp"

namespace quorvel {
namespace detail {

std::int64_t constituency_pretrained_id(const Unit2Id& vocabulary, bool lower, const std::string& word) {
    const auto first = vocabulary.find(pretrained_form(word, lower));
    if (first != vocabulary.end() && first->second != 1) return first->second;
    // Absent, or stored as unknown: the lower-cased word's entry is taken as found, unknown or not.
    const auto second = vocabulary.find(pretrained_form(unicode_lower(word), lower));
    return second == vocabulary.end() ? 1 : second->second;
}

}  // namespace detail

detail::ConstituencySentence ConstituencyPlan::Impl::lookup(const std::vector<std::string>& words,
                                                            const std::vector<std::string>& tags) const {
    detail::ConstituencySentence sentence;
    sentence.words = &words;
    sentence.tags = &tags;
    sentence.pretrained.reserve(words.size());
    sentence.delta.reserve(words.size());
    for (const std::string& word : words) {
        sentence.pretrained.push_back(detail::constituency_pretrained_id(pretrain.ids, pretrain.lower, word));
        const auto delta = delta_vocab.find(word);
        sentence.delta.push_back(delta == delta_vocab.end() ? 1 : delta->second);
    }
    if (network_config.tag_embedding_dim > 0) {
        sentence.tag_ids.reserve(tags.size());
        for (const std::string& tag : tags) {
            const auto found = tag_vocab.find(tag);
            sentence.tag_ids.push_back(found == tag_vocab.end() ? 1 : found->second);
        }
    }
    return sentence;
}

}  // namespace quorvel
