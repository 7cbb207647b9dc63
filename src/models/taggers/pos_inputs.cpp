// Part-of-speech word ids: the vocabulary and character ids of one sentence's words.

#include "document/unicode.hpp"
#include "models/taggers/pos_impl.hpp"
#include "models/taggers/tagger_words.hpp"

namespace quorvel {

detail::POSSentenceIds POSPlan::Impl::sentence_ids(const std::vector<std::string>& words) const {
    detail::POSSentenceIds ids;
    // The raw words are copied only when a character language model or a transformer will encode
    // them later; otherwise `words` stays empty.
    if (charlm || has_transformer) ids.words = words;
    ids.word_ids.reserve(words.size());
    ids.pretrained_ids.reserve(words.size());
    if (!charlm) ids.char_lengths.reserve(words.size());
    std::vector<std::string> characters;
    for (const std::string& word : words) {
        // The call also receives `characters` for this word, which the character-id step below
        // reads; the word vocabulary sees the lowercased form only when word_lower is set.
        const std::string normal = detail::normalise_mark_run(word, &characters);
        ids.word_ids.push_back(detail::unit_id(word_vocab, word_lower ? detail::unicode_lower(normal) : normal));
        ids.pretrained_ids.push_back(detail::unit_id(pretrain_vocab, detail::pretrained_key(normal)));
        if (charlm) continue;
        if (!detail::append_character_ids(char_vocab, characters, ids.char_ids, ids.char_lengths)) {
            throw POSModelError("POS cannot encode an empty word");
        }
    }
    return ids;
}

}  // namespace quorvel
