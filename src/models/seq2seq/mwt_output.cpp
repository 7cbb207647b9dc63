// From tokens to their words: the dictionary (as spelled, upper case, capitalised), then the encoder-decoder
// or the boundary classifier; and documents rebuilt after expansion: every sentence is read back into input
// records, marked tokens get the words of their expansions, all words are numbered from 1 again, and the
// records replace the storage's tables in one step.

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "bundle/model_assets.hpp"
#include "document/sentence_inputs.hpp"
#include "document/unicode.hpp"
#include "models/seq2seq/mwt_impl.hpp"
#include "models/seq2seq/seq2seq_inputs.hpp"

namespace quorvel {
namespace {

// Removes every occurrence of `unit` from the text.
void erase_all(std::string& text, std::string_view unit) {
    for (std::size_t at = text.find(unit); at != std::string::npos; at = text.find(unit, at)) text.erase(at, unit.size());
}

// An expansion cut at its spaces into at least two words; anything less leaves the token whole.
std::vector<std::string> split_expansion(const std::string& expansion, const std::string& token) {
    std::vector<std::string> words;
    for (std::size_t start = 0; start <= expansion.size();) {
        std::size_t space = expansion.find(' ', start);
        if (space == std::string::npos) space = expansion.size();
        if (space > start) words.push_back(expansion.substr(start, space - start));
        start = space + 1;
    }
    if (words.size() < 2) words.assign(1, token);
    return words;
}

// Where the words of one sentence went: old id to new id, for the heads that manually expanded words keep
// (an old id that no longer names a single word, or named several, is gone) and for the empty words that
// follow a word (an expanded word's empty words follow its last piece).
struct Renumbering {
    std::unordered_map<std::int32_t, std::int32_t> heads;
    std::unordered_map<std::int32_t, std::int32_t> follow;
    std::unordered_map<std::int32_t, int> seen;

    void word(std::int32_t old_id, std::optional<std::int32_t> new_id, std::int32_t followed_by) {
        if (++seen[old_id] > 1 || !new_id) {
            heads.erase(old_id);
        } else {
            heads[old_id] = *new_id;
        }
        follow[old_id] = followed_by;
    }
};

void renumber_sentence(SentenceInput& sentence, const std::vector<std::vector<std::string>>& pieces_of) {
    Renumbering moved;
    std::int32_t r = 0;
    std::vector<std::size_t> manual;
    for (std::size_t t = 0; t < sentence.tokens.size(); ++t) {
        TokenInput& token = sentence.tokens[t];
        ++r;
        if (!pieces_of[t].empty()) {
            const std::vector<std::string>& pieces = pieces_of[t];
            const auto last = r + static_cast<std::int32_t>(pieces.size()) - 1;
            // Only a token left whole still holds its old word as one word.
            for (const WordInput& old : token.words) {
                moved.word(old.id, pieces.size() == 1 && token.words.size() == 1 ? std::optional<std::int32_t>(r)
                                                                                  : std::nullopt,
                           last);
            }
            token.misc = detail::without_misc_item(*token.misc, detail::kMultiWordMark);
            token.words.clear();
            for (std::size_t k = 0; k < pieces.size(); ++k) {
                WordInput word;
                word.id = r + static_cast<std::int32_t>(k);
                word.text = pieces[k];
                if (pieces.size() == 1) {
                    word.start_char = token.start_char;
                    word.end_char = token.end_char;
                }
                token.words.push_back(std::move(word));
            }
            token.id_start = r;
            token.id_end = last;
            r = last;
        } else if (token.manual_expansion.value_or(false)) {
            // The caller's words keep everything, their ids shifted so that the token starts at r.
            const std::int32_t shift = r - token.id_start;
            token.id_start += shift;
            token.id_end += shift;
            for (WordInput& word : token.words) {
                moved.word(word.id, word.id + shift, word.id + shift);
                word.id += shift;
            }
            token.manual_expansion.reset();
            manual.push_back(t);
            r = token.id_end;
        } else {
            if (token.words.empty()) {
                WordInput word;
                word.text = token.text;
                word.start_char = token.start_char;
                word.end_char = token.end_char;
                token.words.push_back(std::move(word));
            }
            // Words of a token expanded before (or read from records without the marker) stay words of their
            // own, numbered one after another.
            token.id_start = r;
            for (std::size_t k = 0; k < token.words.size(); ++k) {
                WordInput& word = token.words[k];
                if (k > 0) ++r;
                moved.word(word.id, r, r);
                word.id = r;
                word.head.reset();
                word.deprel.reset();
                word.deps.reset();
            }
            token.id_end = r;
        }
    }

    for (const std::size_t t : manual) {
        for (WordInput& word : sentence.tokens[t].words) {
            if (!word.head || *word.head == 0) continue;
            const auto found = moved.heads.find(*word.head);
            if (found != moved.heads.end()) {
                word.head = found->second;
            } else {
                word.head.reset();
                word.deprel.reset();
            }
        }
    }

    // Empty words follow the word they came after; one that would now repeat another's id takes the next
    // free index after that word.
    std::unordered_map<std::int32_t, std::vector<std::int32_t>> taken;
    for (WordInput& empty : sentence.empty_words) {
        const auto found = moved.follow.find(empty.id);
        if (found != moved.follow.end()) empty.id = found->second;
        std::vector<std::int32_t>& indices = taken[empty.id];
        if (empty.empty_index) {
            std::int32_t index = *empty.empty_index;
            for (bool clash = true; clash;) {
                clash = false;
                for (const std::int32_t used : indices) {
                    if (used == index) {
                        ++index;
                        clash = true;
                    }
                }
            }
            empty.empty_index = index;
            indices.push_back(index);
        }
    }
}

}  // namespace

std::optional<std::string> MWTPlan::Impl::look_up(const std::string& token) const {
    if (const auto exact = expansion_dict.find(token); exact != expansion_dict.end()) return exact->second;
    const std::string lower = detail::unicode_lower(token);
    const auto folded = expansion_dict.find(lower);
    if (detail::unicode_is_upper(token) && folded != expansion_dict.end()) return detail::unicode_upper(folded->second);

    const std::vector<std::string> characters = detail::split_codepoints(token);
    if (characters.empty() || folded == expansion_dict.end() || !detail::unicode_is_upper(characters.front())) {
        return std::nullopt;
    }
    std::string rest;
    for (std::size_t i = 1; i < characters.size(); ++i) rest += characters[i];
    if (!detail::unicode_is_lower(rest)) return std::nullopt;
    const std::vector<std::string> value = detail::split_codepoints(folded->second);
    if (value.empty()) return folded->second;
    std::string capitalised = detail::unicode_upper(value.front());
    for (std::size_t i = 1; i < value.size(); ++i) capitalised += value[i];
    return capitalised;
}

std::string MWTPlan::Impl::decode(const std::string& token) const {
    std::string text = seq2seq->predict(token, std::nullopt, std::nullopt, true).text;
    for (std::string_view unit : detail::kSeq2SeqSpecialUnits) erase_all(text, unit);
    // Without a space the model did not split the token; it keeps its own spelling.
    if (text.empty() || text.find(' ') == std::string::npos) return token;
    return text;
}

std::string MWTPlan::Impl::cut_into_pieces(const std::string& token) const {
    const std::vector<std::string> characters = detail::split_codepoints(token);
    const std::vector<bool> starts = classifier->word_starts(character_ids(characters));

    std::string text;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        if (starts[i]) text += ' ';
        text += characters[i];
    }
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string MWTPlan::Impl::expand(const std::string& token) const {
    if (dict_only || ensemble_dict) {
        if (std::optional<std::string> found = look_up(token)) return std::move(*found);
        if (dict_only) return token;
    }
    return force_exact_pieces ? cut_into_pieces(token) : decode(token);
}

Document MWTPlan::process(const Document& document) const {
    const std::shared_ptr<DocumentStorage>& storage = document.storage();
    // Nothing to expand: the analysis stays as it is, heads, trees and chains included.
    bool any_marked = false;
    for (std::size_t t = 0; t < storage->tokens.size() && !any_marked; ++t) {
        any_marked = detail::has_misc_item(storage->pool.optional(storage->tokens.misc[t]), detail::kMultiWordMark);
    }
    if (!any_marked) return Document(storage);

    std::vector<SentenceInput> records = detail::document_sentence_inputs(*storage);
    // Every expansion is made before anything changes, so that a failure leaves the document as it was.
    std::vector<std::vector<std::vector<std::string>>> pieces(records.size());
    for (std::size_t s = 0; s < records.size(); ++s) {
        pieces[s].resize(records[s].tokens.size());
        for (std::size_t t = 0; t < records[s].tokens.size(); ++t) {
            const TokenInput& token = records[s].tokens[t];
            if (!detail::has_misc_item(token.misc, detail::kMultiWordMark)) continue;
            pieces[s][t] = split_expansion(impl_->expand(token.text), token.text);
        }
    }
    for (std::size_t s = 0; s < records.size(); ++s) renumber_sentence(records[s], pieces[s]);

    Document result(storage);
    storage->replace(std::move(records));
    return result;
}

}  // namespace quorvel
