// Expanding one token: the dictionary (as spelled, upper case, capitalised), then the encoder-decoder or
// the boundary classifier.

#include <string_view>

#include "bundle/model_assets.hpp"
#include "document/unicode.hpp"
#include "models/seq2seq/mwt_impl.hpp"
#include "models/seq2seq/seq2seq_inputs.hpp"

namespace quorvel {
namespace {

// Removes every occurrence of unit from text in place. After an erase the search resumes at the
// same offset, so text before that point is never scanned again.
void erase_all(std::string& text, std::string_view unit) {
    for (std::size_t at = text.find(unit); at != std::string::npos; at = text.find(unit, at)) text.erase(at, unit.size());
}

}  // namespace

// The dictionary is tried in three ways. First the token exactly as spelled. Then, if the token is
// all upper case, its lower-case form, with the stored value upper-cased. Then, if only the first
// code point is upper case, its lower-case form, with only the value's first code point
// upper-cased. For example, an entry "du" → "de le" turns "DU" into "DE LE" and "Du" into "De le".
std::optional<std::string> MWTPlan::Impl::look_up(const std::string& token) const {
    if (const auto exact = expansion_dict.find(token); exact != expansion_dict.end()) return exact->second;
    const std::string lower = detail::unicode_lower(token);
    const auto folded = expansion_dict.find(lower);
    if (detail::unicode_is_upper(token) && folded != expansion_dict.end()) return detail::unicode_upper(folded->second);

    const std::vector<std::string> characters = detail::split_codepoints(token);
    // A fold miss, an empty token or a lower-case first code point ends the lookup here, so the
    // capitalised rule never applies to them.
    if (characters.empty() || folded == expansion_dict.end() || !detail::unicode_is_upper(characters.front())) {
        return std::nullopt;
    }
    std::string rest;
    for (std::size_t i = 1; i < characters.size(); ++i) rest += characters[i];
    if (!detail::unicode_is_lower(rest)) return std::nullopt;
    const std::vector<std::string> value = detail::split_codepoints(folded->second);
    // An empty stored value has nothing to capitalise and is returned as it is.
    if (value.empty()) return folded->second;
    std::string capitalised = detail::unicode_upper(value.front());
    for (std::size_t i = 1; i < value.size(); ++i) capitalised += value[i];
    return capitalised;
}

// The encoder-decoder runs with its default tag and beam and with the unknown unit forbidden. Any
// special-unit spellings left in the text are then stripped before the split is judged.
std::string MWTPlan::Impl::decode(const std::string& token) const {
    std::string text = seq2seq->predict(token, std::nullopt, std::nullopt, true).text;
    for (std::string_view unit : detail::kSeq2SeqSpecialUnits) erase_all(text, unit);
    // Without a space the model did not split the token; it keeps its own spelling.
    if (text.empty() || text.find(' ') == std::string::npos) return token;
    return text;
}

// The classifier reads start, one id per code point (the unknown id for characters missing from
// char_vocab), then end. A space goes before every character it marks as a word start.
std::string MWTPlan::Impl::cut_into_pieces(const std::string& token) const {
    const std::vector<std::string> characters = detail::split_codepoints(token);
    std::vector<std::int64_t> ids;
    ids.reserve(characters.size() + 2);
    ids.push_back(detail::kSeq2SeqStart);
    for (const std::string& character : characters) {
        const auto found = char_vocab.find(character);
        ids.push_back(found == char_vocab.end() ? detail::kSeq2SeqUnknown : found->second);
    }
    ids.push_back(detail::kSeq2SeqEnd);
    const std::vector<bool> starts = classifier->word_starts(ids);

    std::string text;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        if (starts[i]) text += ' ';
        text += characters[i];
    }
    // Trims the space a mark on the first character adds. For example, "dello" with starts at 0
    // and 2 becomes " de llo", then "de llo". An empty token yields an empty string.
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string MWTPlan::Impl::expand(const std::string& token) const {
    // With dict_only, a dictionary miss returns the token unchanged and no model is consulted.
    // With ensemble_dict, a miss falls through to the model of the bundle's mode.
    if (dict_only || ensemble_dict) {
        if (std::optional<std::string> found = look_up(token)) return std::move(*found);
        if (dict_only) return token;
    }
    return force_exact_pieces ? cut_into_pieces(token) : decode(token);
}

}  // namespace quorvel
