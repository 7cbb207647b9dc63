#pragma once
// The encode loop the three subword tokenizers share: cls, each word's ids with the word's index, sep,
// and an all-ones mask.

#include <cstdint>
#include <string>
#include <vector>

#include "quorvel/encoders.hpp"

namespace quorvel::detail {

// `word_ids_into(word, out)` appends the ids of one word to `out`.
template <class WordIdsInto>
WordPieceEncoding encode_words(const std::vector<std::string>& words, bool add_special_tokens, std::int64_t cls_id,
                               std::int64_t sep_id, WordIdsInto&& word_ids_into) {
    WordPieceEncoding encoding;
    encoding.input_ids.reserve(words.size() * 2 + 2);
    encoding.word_ids.reserve(words.size() * 2 + 2);
    if (add_special_tokens) {
        encoding.input_ids.push_back(cls_id);
        encoding.word_ids.push_back(-1);
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        word_ids_into(words[i], encoding.input_ids);
        encoding.word_ids.resize(encoding.input_ids.size(), static_cast<std::int64_t>(i));
    }
    if (add_special_tokens) {
        encoding.input_ids.push_back(sep_id);
        encoding.word_ids.push_back(-1);
    }
    encoding.attention_mask.assign(encoding.input_ids.size(), 1);
    return encoding;
}

}  // namespace quorvel::detail
