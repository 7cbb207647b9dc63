// The encoder-decoder's inputs: words as character ids, tags as tag ids.

#include "models/seq2seq/seq2seq_inputs.hpp"

#include <algorithm>

#include "bundle/model_assets.hpp"
#include "document/unicode.hpp"
#include "models/seq2seq/seq2seq_impl.hpp"

namespace quorvel {
namespace detail {

// Each code point found in chars.unit2id keeps its vocabulary id. Each other code point gets
// id2unit.size() plus its position in oov. For example, with 40 units, "aßßb" (ß unknown) encodes
// as start, a, 40, 40, b, end, with oov ["ß"].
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
        // The offset is computed before the push, so a new character gets units + oov.size(), the
        // next free extended id.
        source.ids.push_back(units + (seen - source.oov.begin()));
        if (seen == source.oov.end()) source.oov.push_back(character);
    }
    source.ids.push_back(kSeq2SeqEnd);
    return source;
}

}  // namespace detail

// Dereferences pos_vocab without a check, so it must only be called when the bundle has a tag
// vocabulary. An unseen tag maps to the unknown id rather than throwing.
std::int64_t Seq2SeqPlan::Impl::tag_id(const std::optional<std::string>& tag) const {
    if (!tag) throw Seq2SeqModelError("this seq2seq bundle requires a POS tag");
    const auto found = pos_vocab->unit2id.find(*tag);
    return found == pos_vocab->unit2id.end() ? detail::kSeq2SeqUnknown : found->second;
}

}  // namespace quorvel
