#include "models/seq2seq/seq2seq_source.hpp"

#include <algorithm>

#include "bundle/model_assets.hpp"

namespace quorvel::detail {

EncodedSource encode_source(const UnitVocab& chars, const std::string& text) {
    const std::vector<std::string> characters = split_codepoints(text);
    const auto units = static_cast<std::int64_t>(chars.id2unit.size());
    EncodedSource source;
    source.ids.reserve(characters.size() + 2);
    source.ids.push_back(kSeq2SeqStart);
    for (const std::string& character : characters) {
        const auto known = chars.unit2id.find(character);
        if (known != chars.unit2id.end()) {
            source.ids.push_back(known->second);
            continue;
        }
        const auto seen = std::find(source.oov.begin(), source.oov.end(), character);
        source.ids.push_back(units + (seen - source.oov.begin()));
        if (seen == source.oov.end()) source.oov.push_back(character);
    }
    source.ids.push_back(kSeq2SeqEnd);
    return source;
}

std::string output_text(const UnitVocab& chars, const EncodedSource& source, const std::vector<std::int64_t>& units) {
    const auto known = static_cast<std::int64_t>(chars.id2unit.size());
    const auto extended = known + static_cast<std::int64_t>(source.oov.size());
    std::string text;
    for (const std::int64_t id : units) {
        if (id >= 0 && id < known) {
            text += chars.id2unit[static_cast<std::size_t>(id)];
        } else if (id >= known && id < extended) {
            text += source.oov[static_cast<std::size_t>(id - known)];
        } else {
            text += "<UNK>";
        }
    }
    return text;
}

}  // namespace quorvel::detail
