/*
 * Reads a JSON string array as ids equal to position plus offset. For example, with offset 2,
 * ["a","b","a"] gives a→2 and b→3, with rows 4.
 */
#include "models/structure/list_vocabulary.hpp"

#include <algorithm>
#include <string>

namespace quorvel::detail {

ListVocabulary read_list_vocabulary(const JsonValue& list, std::string_view context, std::int64_t offset) {
    const JsonValue::Array& items = list.as_array(context);
    const std::string item_context = std::string(context) + "[]";
    ListVocabulary vocabulary;
    vocabulary.ids.reserve(items.size());
    vocabulary.rows = offset;
    for (std::size_t k = 0; k < items.size(); ++k) {
        const std::int64_t id = static_cast<std::int64_t>(k) + offset;
        // A repeated string fails to insert, so it keeps its first id and leaves rows unchanged.
        if (vocabulary.ids.emplace(items[k].as_string(item_context), id).second) {
            vocabulary.rows = std::max(vocabulary.rows, id + 1);
        }
    }
    return vocabulary;
}

}  // namespace quorvel::detail
