#pragma once
// The vocabularies the sentiment classifier and the constituency parser read alike: the pretrained one
// (a `_unit2id` map with <PAD> 0 and <UNK> 1, and an optional lower-casing flag) with the key a word has
// in it, and vocabularies stored as plain string lists (an entry's id is its position plus an offset, a
// repeated entry keeps its first id, and an embedding over the list needs the largest id plus one rows).

#include <cstdint>
#include <string>
#include <string_view>

#include "bundle/model_assets.hpp"

namespace quorvel::detail {

struct PretrainVocabulary {
    Unit2Id ids;
    bool lower = false;
    // Rows of the embedding over it: one per entry.
    std::int64_t rows() const noexcept { return static_cast<std::int64_t>(ids.size()); }
};

// `assets.pretrain_vocab` of the assets root, its JSON errors passing through.
PretrainVocabulary read_pretrain_vocabulary(const JsonValue& root);
// Whether <PAD> is present with id 0 and <UNK> with id 1.
bool has_pad_and_unknown(const Unit2Id& vocabulary);

// The pretrained vocabulary of a model, refused as its `Error` with `special_ids` unless <PAD> is 0 and
// <UNK> is 1, and with `rows` unless every id is a row of the embedding.
template <class Error>
PretrainVocabulary read_pretrain_vocabulary(const JsonValue& root, const char* special_ids, const char* rows) {
    PretrainVocabulary vocabulary = read_pretrain_vocabulary(root);
    if (!has_pad_and_unknown(vocabulary.ids)) throw Error(special_ids);
    if (!ids_fit(vocabulary.ids, vocabulary.rows())) throw Error(rows);
    return vocabulary;
}

// The key of a word in a pretrained vocabulary: lower-cased when `lower`, every space as U+00A0.
std::string pretrained_form(std::string_view word, bool lower);

struct ListVocabulary {
    Unit2Id ids;
    std::int64_t rows = 0;  // the largest id plus one (the offset for an empty list)
};

// Reads `list` (located at `context`) as an array of strings, each checked at `context` + "[]".
ListVocabulary read_list_vocabulary(const JsonValue& list, std::string_view context, std::int64_t offset);

}  // namespace quorvel::detail
