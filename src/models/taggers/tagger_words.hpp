#pragma once
// Word keys shared by the part-of-speech tagger, the entity tagger and the parser: punctuation runs, the
// pretrained-embedding key, vocabulary and character ids and composite-vocabulary components. No tensors here.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bundle/model_assets.hpp"

namespace quorvel::detail {

// A word of two or more code points made only of question and exclamation marks reads as "?" when it
// starts with a question mark and as "!" otherwise; any other word reads as itself. `characters` receives
// the code points of the word that is returned. Invalid UTF-8 throws std::invalid_argument.
std::string normalise_mark_run(const std::string& word, std::vector<std::string>* characters = nullptr);

// The id of `unit`, or 1 (the unknown id) when the vocabulary lacks it.
std::int64_t unit_id(const Unit2Id& vocabulary, const std::string& unit);

// Appends the ids of one word's characters (1 for one the vocabulary lacks) to `ids` and their count to
// `lengths`; false, appending nothing, for a word without characters.
bool append_character_ids(const Unit2Id& vocabulary, const std::vector<std::string>& characters,
                          std::vector<std::int64_t>& ids, std::vector<std::int64_t>& lengths);

// The pretrained-embedding key: lower case, every space as U+00A0.
std::string pretrained_key(std::string_view word);

// Every space (U+0020) replaced by U+00A0.
std::string spaces_as_no_break(std::string text);

// A component number parsed as the C library's strtoull does in base 10 (leading white space and a sign
// accepted); none when no digits are found, the value overflows or characters follow it.
std::optional<std::uint64_t> parse_component_number(const std::string& key);

// The separator of a composite XPOS vocabulary (assets.vocab.xpos), which must not be keyed (else `Error`).
template <class Error>
std::string composite_xpos_separator(const JsonValue& xpos) {
    if (xpos.at("keyed", "assets.vocab.xpos").as_bool("assets.vocab.xpos.keyed")) {
        throw Error("keyed composite XPOS vocabularies are unsupported");
    }
    return xpos.at("sep", "assets.vocab.xpos").as_string("assets.vocab.xpos.sep");
}

// Whether a plain XPOS vocabulary (assets.vocab.xpos) reads its empty value as none: a non-empty "ignore" list.
bool plain_xpos_ignores_empty(const JsonValue& xpos);

// The components of a composite vocabulary in component order: `members` keyed by component number (which
// must run 0, 1, ... without a gap), each member turned into its value by `read(key, member)`. A key that
// is no number, or a gap, throws `Error`.
template <class Error, class Read>
auto read_components(const JsonValue::Object& members, Read read) {
    using Value = decltype(read(std::string(), std::declval<const JsonValue&>()));
    std::vector<std::pair<std::uint64_t, Value>> components;
    for (const auto& [key, value] : members) {
        const auto number = parse_component_number(key);
        if (!number) throw Error("composite XPOS component keys must be integers");
        components.emplace_back(*number, read(key, value));
    }
    std::stable_sort(components.begin(), components.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Value> ordered;
    for (std::size_t p = 0; p < components.size(); ++p) {
        if (components[p].first != p) throw Error("composite XPOS component keys must be contiguous");
        ordered.push_back(std::move(components[p].second));
    }
    return ordered;
}

}  // namespace quorvel::detail
