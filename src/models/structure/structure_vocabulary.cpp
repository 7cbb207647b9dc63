/*
 * Reads the vocabularies shared by the sentiment and constituency models from a parsed assets tree
 * and maps words to their pretrained keys. The pretrained reader takes the id map and optional
 * lower flag, which the templated overload then checks; list vocabularies number their strings
 * from an offset.
 */
#include "models/structure/structure_vocabulary.hpp"

#include <algorithm>

#include "document/unicode.hpp"

namespace quorvel::detail {

PretrainVocabulary read_pretrain_vocabulary(const JsonValue& root) {
    const JsonValue& pretrain = root.at("pretrain_vocab", "assets");
    PretrainVocabulary vocabulary;
    vocabulary.ids = read_unit2id(pretrain, "assets.pretrain_vocab");
    // Lower-casing stays off unless the flag is present.
    if (const JsonValue* flag = pretrain.find("lower")) vocabulary.lower = flag->as_bool("assets.pretrain_vocab.lower");
    return vocabulary;
}

bool has_pad_and_unknown(const Unit2Id& vocabulary) {
    const auto pad = vocabulary.find("<PAD>");
    const auto unk = vocabulary.find("<UNK>");
    return pad != vocabulary.end() && pad->second == 0 && unk != vocabulary.end() && unk->second == 1;
}

std::string pretrained_form(std::string_view word, bool lower) {
    const std::string base = lower ? unicode_lower(word) : std::string(word);
    // A word without spaces is returned as is, skipping the copy loop.
    if (base.find(' ') == std::string::npos) return base;
    std::string form;
    form.reserve(base.size() + 8);
    for (char c : base) {
        if (c == ' ') {
            form += "\xC2\xA0";
        } else {
            form += c;
        }
    }
    return form;
}

ListVocabulary read_list_vocabulary(const JsonValue& list, std::string_view context, std::int64_t offset) {
    const JsonValue::Array& items = list.as_array(context);
    const std::string item_context = std::string(context) + "[]";
    ListVocabulary vocabulary;
    vocabulary.ids.reserve(items.size());
    // rows starts at offset, so an empty list reports offset; with offset 2, ["x","y","x"] gives x
    // 2 and y 3, and rows 4, since the repeat is not inserted.
    vocabulary.rows = offset;
    for (std::size_t k = 0; k < items.size(); ++k) {
        const std::int64_t id = static_cast<std::int64_t>(k) + offset;
        if (vocabulary.ids.emplace(items[k].as_string(item_context), id).second) {
            vocabulary.rows = std::max(vocabulary.rows, id + 1);
        }
    }
    return vocabulary;
}

}  // namespace quorvel::detail
