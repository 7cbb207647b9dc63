// Part-of-speech word ids: the vocabulary and character ids of one sentence's words.

#include "document/unicode.hpp"
#include "models/taggers/pos_impl.hpp"
#include "models/taggers/tagger_words.hpp"

namespace quorvel {

detail::POSSentenceIds POSPlan::Impl::sentence_ids(const std::vector<std::string>& words) const {
    detail::POSSentenceIds ids;
    if (charlm || has_transformer) ids.words = words;
    ids.word_ids.reserve(words.size());
    ids.pretrained_ids.reserve(words.size());
    if (!charlm) ids.char_lengths.reserve(words.size());
    std::vector<std::string> characters;
    for (const std::string& word : words) {
        const std::string normal = detail::normalise_mark_run(word, &characters);
        ids.word_ids.push_back(detail::unit_id(word_vocab, word_lower ? detail::unicode_lower(normal) : normal));
        ids.pretrained_ids.push_back(detail::unit_id(pretrain_vocab, detail::pretrained_key(normal)));
        if (charlm) continue;
        if (characters.empty()) throw POSModelError("POS cannot encode an empty word");
        for (const std::string& character : characters) ids.char_ids.push_back(detail::unit_id(char_vocab, character));
        ids.char_lengths.push_back(static_cast<std::int64_t>(characters.size()));
    }
    return ids;
}

}  // namespace quorvel
