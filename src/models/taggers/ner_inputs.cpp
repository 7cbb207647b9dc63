// Entity-tagger token ids: the word, delta and character ids of one token list.

#include "document/unicode.hpp"
#include "models/taggers/ner_impl.hpp"
#include "models/taggers/tagger_words.hpp"

namespace quorvel {

detail::NERSentenceIds NERPlan::Impl::sentence_ids(const std::vector<std::string>& tokens) const {
    detail::NERSentenceIds ids;
    // The raw tokens are kept only for the transformer; without one, tokens stays empty.
    if (has_transformer) ids.tokens = tokens;
    ids.word_ids.reserve(tokens.size());
    ids.delta_ids.reserve(tokens.size());
    for (const std::string& token : tokens) {
        // The key is lowered first if the model lowercases. The word lookup may lower again by its
        // vocabulary's flag and also turns spaces into no-break spaces, which the delta lookup
        // does not do.
        const std::string key = lowercase ? detail::unicode_lower(token) : token;
        const std::int64_t word_id =
            detail::unit_id(word_vocab, detail::spaces_as_no_break(word_lower ? detail::unicode_lower(key) : key));
        std::int64_t delta_id = detail::unit_id(delta_vocab, delta_lower ? detail::unicode_lower(key) : key);
        // A word the pretrained table knows needs no delta of its own.
        if (delta_id == 1 && word_id != 1) delta_id = 0;
        ids.word_ids.push_back(word_id);
        ids.delta_ids.push_back(delta_id);
        // With a charLM only the texts are kept, and char_ids and char_lengths stay empty.
        if (charlm) {
            ids.charlm_texts.push_back(char_lowercase ? detail::unicode_lower(token) : token);
            continue;
        }
        const std::vector<std::string> characters =
            detail::split_codepoints(char_lowercase ? detail::unicode_lower(token) : token);
        // A false return, as for a token with no characters, refuses the whole sentence.
        if (!detail::append_character_ids(char_vocab, characters, ids.char_ids, ids.char_lengths)) {
            throw NERModelError("NER cannot encode an empty token");
        }
    }
    return ids;
}

}  // namespace quorvel
