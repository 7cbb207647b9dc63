#pragma once
// Vocabularies stored as plain string lists: an entry's id is its position plus an offset, a repeated
// entry keeps its first id, and an embedding over the list needs the largest id plus one rows.

#include <cstdint>
#include <string_view>

#include "bundle/model_assets.hpp"

namespace quorvel::detail {

struct ListVocabulary {
    Unit2Id ids;
    std::int64_t rows = 0;  // the largest id plus one (the offset for an empty list)
};

// Reads `list` (located at `context`) as an array of strings, each checked at `context` + "[]".
ListVocabulary read_list_vocabulary(const JsonValue& list, std::string_view context, std::int64_t offset);

}  // namespace quorvel::detail
