// Parser word ids: the ids of one sentence's positions, the synthetic root first.

#include "document/unicode.hpp"
#include "models/taggers/depparse_impl.hpp"
#include "models/taggers/tagger_words.hpp"

namespace quorvel {
namespace {

// Every position's id sequences start with the synthetic root's id.
constexpr std::int64_t kRootId = 3;
// A composite component with no value, and a plain XPOS "_" when the vocabulary ignores it.
constexpr std::int64_t kEmptyId = 2;

// The pieces of `tag` between occurrences of `separator`, empty pieces kept.
std::vector<std::string> split_on(const std::string& tag, const std::string& separator) {
    // The separator must not be empty, because find would keep matching at `start` and `start`
    // would never move; sentence_ids splits by code points in that case. For example, "N|c||s"
    // split on "|" gives N, c, an empty piece and s.
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t found = tag.find(separator, start);
        if (found == std::string::npos) break;
        pieces.push_back(tag.substr(start, found - start));
        // Skipping the whole separator lets multi-character separators work, so "A::B" split on
        // "::" gives A and B.
        start = found + separator.size();
    }
    // The rest of the tag after the last separator is always kept, so a tag with no separator
    // gives one piece and a trailing separator gives a trailing empty piece.
    pieces.push_back(tag.substr(start));
    return pieces;
}

}  // namespace

// Builds parallel id lists of words.size() + 1 entries each, the root first. With two words, for
// example, word_ids is [3, id(w1), id(w2)].
detail::DepparseSentenceIds DepparsePlan::Impl::sentence_ids(const std::vector<DepparseWord>& words) const {
    detail::DepparseSentenceIds ids;
    const std::size_t positions = words.size() + 1;
    // A composite XPOS gets one id list per component vocabulary, and a plain XPOS gets one list.
    const std::size_t components = xpos_composite ? xpos_component_vocabs.size() : 1;
    ids.word_ids.reserve(positions);
    ids.lemma_ids.reserve(positions);
    ids.upos_ids.reserve(positions);
    ids.pretrained_ids.reserve(positions);
    ids.xpos_ids.assign(components, {});
    for (auto& list : ids.xpos_ids) {
        list.reserve(positions);
        list.push_back(kRootId);
    }
    ids.word_ids.push_back(kRootId);
    ids.lemma_ids.push_back(kRootId);
    ids.upos_ids.push_back(kRootId);
    ids.pretrained_ids.push_back(kRootId);
    // Character ids are built only when no character language model reads the words; the root
    // counts as a single character of id 3.
    if (!charlm) {
        ids.char_ids.push_back(kRootId);
        ids.char_lengths.push_back(1);
    }

    // The texts hold no root entry, so they are one shorter than the id lists.
    if (charlm || has_transformer) {
        ids.texts.reserve(words.size());
        for (const DepparseWord& word : words) ids.texts.push_back(word.text);
    }
    std::vector<std::string> characters;
    for (const DepparseWord& word : words) {
        // The normalised form feeds the word and pretrained lookups, and `characters`, which it
        // fills, feeds append_character_ids below.
        const std::string normal = detail::normalise_mark_run(word.text, &characters);
        ids.word_ids.push_back(detail::unit_id(word_vocab, word_lower ? detail::unicode_lower(normal) : normal));
        // A missing lemma, UPOS or XPOS is looked up as "_".
        const std::string lemma = word.lemma.value_or("_");
        ids.lemma_ids.push_back(detail::unit_id(lemma_vocab, lemma_lower ? detail::unicode_lower(lemma) : lemma));
        ids.upos_ids.push_back(detail::unit_id(upos_vocab, word.upos.value_or("_")));
        const std::string xpos = word.xpos.value_or("_");
        if (!xpos_composite) {
            ids.xpos_ids[0].push_back(xpos == "_" && xpos_ignore ? kEmptyId : detail::unit_id(xpos_vocab, xpos));
        } else {
            std::vector<std::string> parts;
            // An XPOS of "_" gives no parts, so every component gets id 2. Parts past the
            // component count are dropped, and missing ones get 2: "Nc" with four components gives
            // id(N), id(c), 2, 2.
            if (xpos != "_") parts = xpos_sep.empty() ? detail::split_codepoints(xpos) : split_on(xpos, xpos_sep);
            for (std::size_t k = 0; k < components; ++k) {
                ids.xpos_ids[k].push_back(k < parts.size() ? detail::unit_id(xpos_component_vocabs[k], parts[k]) : kEmptyId);
            }
        }
        ids.pretrained_ids.push_back(detail::unit_id(pretrain_vocab, detail::pretrained_key(normal)));
        if (charlm) continue;
        // A false return means the word gave no character ids.
        if (!detail::append_character_ids(char_vocab, characters, ids.char_ids, ids.char_lengths)) {
            throw DepparseModelError("depparse cannot encode an empty word");
        }
    }
    return ids;
}

}  // namespace quorvel
