// Writing the dictionary form from the views. Token spacing goes into MISC as
// spacing items, which reading turns back into the token's spacing.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "conversions.hpp"
#include "dict_form.hpp"

namespace nb = nanobind;

namespace quorvel::python {

namespace {

// A key is written only when the value is present, so absent fields are left out rather than set
// to None. Reading treats a missing key and None alike, so both forms read back the same.
template <class T>
void set_if(nb::dict& dict, const char* key, const std::optional<T>& value) {
    if (value) dict[key] = *value;
}

// ner and multi_ner are passed in because one entry can stand for a single-word token and its word
// together. The MISC written here has no spacing items; append_token replaces it when spacing
// applies.
nb::dict word_dict(const Word& word, const std::optional<std::string>& ner, const std::vector<std::string>& multi_ner) {
    nb::dict dict;
    dict["id"] = word_id_object(word);
    dict["text"] = word.text();
    set_if(dict, "lemma", word.lemma());
    set_if(dict, "upos", word.upos());
    set_if(dict, "xpos", word.xpos());
    set_if(dict, "feats", word.feats());
    set_if(dict, "head", word.head());
    set_if(dict, "deprel", word.deprel());
    set_if(dict, "deps", word.deps());
    set_if(dict, "misc", word.misc());
    set_if(dict, "start_char", word.start_char());
    set_if(dict, "end_char", word.end_char());
    set_if(dict, "manual_expansion", word.manual_expansion());
    set_if(dict, "ner", ner);
    // Empty lists are left out; reading turns a missing multi_ner or morphemes key back into an
    // empty list.
    if (!multi_ner.empty()) dict["multi_ner"] = nb::cast(multi_ner);
    const std::vector<std::string> morphemes = word.morphemes();
    if (!morphemes.empty()) dict["morphemes"] = nb::cast(morphemes);
    // Each coreference attachment becomes one dict under "coref_chains", in the order the word
    // returns them.
    const std::vector<CorefAttachment> attachments = word.coref_chains();
    if (!attachments.empty()) {
        nb::list chains;
        for (const CorefAttachment& attachment : attachments) chains.append(coref_attachment_dict(attachment));
        dict["coref_chains"] = chains;
    }
    return dict;
}

// A multi-word token entry gets the id tuple (id_start, id_end), e.g. (3, 4). Reading takes a pair
// whose first element is smaller and nonzero as a token range, not an empty word.
nb::dict token_dict(const Token& token, std::int32_t id_start, std::int32_t id_end) {
    nb::dict dict;
    dict["id"] = nb::make_tuple(id_start, id_end);
    dict["text"] = token.text();
    set_if(dict, "misc", misc_with_spacing(token.misc(), token.spaces_before(), token.spaces_after()));
    set_if(dict, "ner", token.ner());
    const std::vector<std::string> multi_ner = token.multi_ner();
    if (!multi_ner.empty()) dict["multi_ner"] = nb::cast(multi_ner);
    set_if(dict, "start_char", token.start_char());
    set_if(dict, "end_char", token.end_char());
    set_if(dict, "manual_expansion", token.manual_expansion());
    return dict;
}

// A multi-word token yields its token entry followed by one entry per word. A single-word token
// yields only its word entry, which carries the token's ner, multi_ner and spacing.
void append_token(nb::list& out, const Token& token) {
    const auto [id_start, id_end] = token.id_range();
    const bool single = id_start == id_end;
    if (!single) out.append(token_dict(token, id_start, id_end));
    const std::optional<std::string> ner = single ? token.ner() : std::nullopt;
    const std::vector<std::string> multi_ner = single ? token.multi_ner() : std::vector<std::string>();
    // A single-word token's spacing travels in its word's MISC.
    const std::string before = single ? token.spaces_before() : std::string();
    // Words of a multi-word token get the spacing reading assumes when no item is given: nothing
    // before and one space after.
    const std::string after = single ? token.spaces_after() : std::string(" ");
    for (const Word& word : token.words()) {
        nb::dict dict = word_dict(word, ner, multi_ner);
        // This replaces the MISC that word_dict set. When no item results, no key is written, so
        // the word's plain MISC from word_dict stays.
        if (std::optional<std::string> misc = misc_with_spacing(word.misc(), before, after)) dict["misc"] = *misc;
        out.append(dict);
    }
}

}  // namespace

// Word 5 gives 5, ROOT gives 0, and the empty word 5.1 gives (5, 1).
nb::object word_id_object(const Word& word) {
    const std::int32_t id = word.id();
    if (const std::optional<std::int32_t> empty_index = word.empty_index()) return nb::make_tuple(id, *empty_index);
    return nb::int_(id);
}

// The index and text come from the chain the attachment shares, so every attachment of one chain
// writes the same pair.
nb::dict coref_attachment_dict(const CorefAttachment& attachment) {
    nb::dict dict;
    dict["index"] = attachment.chain()->index();
    dict["representative_text"] = attachment.chain()->representative_text();
    if (attachment.is_start()) dict["is_start"] = true;
    if (attachment.is_end()) dict["is_end"] = true;
    if (attachment.is_representative()) dict["is_representative"] = true;
    return dict;
}

// A standalone word carries no token NER.
nb::dict word_to_dict(const Word& word) { return word_dict(word, std::nullopt, {}); }

nb::list token_to_dict(const Token& token) {
    nb::list out;
    append_token(out, token);
    return out;
}

nb::list sentence_to_dict(const Sentence& sentence) {
    // Empty words go by id, whatever order they were added in: n.k comes after
    // the token holding word n.
    const WordSequence empty_sequence = sentence.empty_words();
    const std::vector<Word> empty(empty_sequence.begin(), empty_sequence.end());
    std::vector<std::pair<std::int32_t, std::int32_t>> keys;
    keys.reserve(empty.size());
    // The key is (word id, empty index), with a missing empty index counted as 0. stable_sort
    // keeps insertion order among equal keys; 2.1 added before 0.1 is still written after it.
    for (const Word& word : empty) keys.emplace_back(word.id(), word.empty_index().value_or(0));
    std::vector<std::size_t> order(empty.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });

    nb::list out;
    std::size_t cursor = 0;
    for (const Token& token : sentence.tokens()) {
        const std::int32_t id_start = token.id_range().first;
        while (cursor < order.size() && keys[order[cursor]].first < id_start) out.append(word_to_dict(empty[order[cursor++]]));
        append_token(out, token);
    }
    while (cursor < order.size()) out.append(word_to_dict(empty[order[cursor++]]));
    return out;
}

// Each sentence becomes one flat list, in document order.
nb::list document_to_dict(const Document& document) {
    nb::list out;
    for (const Sentence& sentence : document.sentences()) out.append(sentence_to_dict(sentence));
    return out;
}

// Unlike word and token dicts, a span always has both offset keys, with None for an absent offset.
nb::dict span_to_dict(const Span& span) {
    nb::dict dict;
    dict["text"] = span.text();
    dict["type"] = span.type();
    dict["start_char"] = optional_object(span.start_char());
    dict["end_char"] = optional_object(span.end_char());
    return dict;
}

}  // namespace quorvel::python
