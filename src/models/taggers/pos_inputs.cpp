// Part-of-speech word ids and output strings.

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

std::vector<POSTag> POSPlan::Impl::tags(const detail::POSPrediction& prediction) const {
    const std::size_t n = prediction.upos.size();
    std::vector<POSTag> out(n);
    for (std::size_t r = 0; r < n; ++r) {
        POSTag& tag = out[r];
        const std::int64_t u = prediction.upos[r];
        if (u < 0 || u >= static_cast<std::int64_t>(upos_vocab.size())) {
            throw POSModelError("POS classifier produced an invalid id");
        }
        tag.upos = upos_vocab[static_cast<std::size_t>(u)];

        if (xpos_composite) {
            for (std::size_t k = 0; k < xpos_component_vocabs.size(); ++k) {
                const std::int64_t x = prediction.xpos[k][r];
                if (x == 2) continue;  // the component's empty value
                const detail::Id2Unit& values = xpos_component_vocabs[k];
                if (x < 0 || x >= static_cast<std::int64_t>(values.size())) {
                    throw POSModelError("composite XPOS classifier produced an invalid id");
                }
                if (!tag.xpos.empty()) tag.xpos += xpos_sep;
                tag.xpos += values[static_cast<std::size_t>(x)];
            }
            if (tag.xpos.empty()) tag.xpos = "_";
        } else {
            const std::int64_t x = prediction.xpos[0][r];
            if (x < 0 || x >= static_cast<std::int64_t>(xpos_vocab.size())) {
                throw POSModelError("XPOS classifier produced an invalid id");
            }
            tag.xpos = x == 2 && xpos_ignore ? "_" : xpos_vocab[static_cast<std::size_t>(x)];
        }

        for (std::size_t f = 0; f < feature_vocabs.size(); ++f) {
            const std::int64_t x = prediction.features[f][r];
            if (x == 2) continue;
            const auto& [name, values] = feature_vocabs[f];
            if (x < 0 || x >= static_cast<std::int64_t>(values.size())) {
                throw POSModelError("feature classifier produced an invalid id");
            }
            if (!tag.feats.empty()) tag.feats += '|';
            tag.feats += name;
            tag.feats += '=';
            tag.feats += values[static_cast<std::size_t>(x)];
        }
        if (tag.feats.empty()) tag.feats = "_";
    }
    return out;
}

}  // namespace quorvel
