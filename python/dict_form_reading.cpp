// Reading the dictionary form into sentence input records. Every entry is one
// multi-word token, one word or one empty word, told apart by its "id".
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "conversions.hpp"
#include "dict_form.hpp"

namespace nb = nanobind;

namespace quorvel::python {

namespace {

// The value of a key (a new reference: converting it may run Python code that
// changes the dict), or null when the key is missing or maps to None.
nb::object entry_value(PyObject* entry, const char* key) {
    PyObject* value = PyDict_GetItemString(entry, key);
    if (value == nullptr || value == Py_None) return nb::object();
    return nb::borrow(value);
}

std::optional<std::string> optional_str(PyObject* entry, const char* key) {
    nb::object value = entry_value(entry, key);
    if (!value.is_valid()) return std::nullopt;
    return str_in_body(value);
}

// CoNLL-U's "_" stands for no value.
std::optional<std::string> optional_field(PyObject* entry, const char* key) {
    std::optional<std::string> value = optional_str(entry, key);
    if (value && *value == "_") return std::nullopt;
    return value;
}

std::vector<std::string> string_list(PyObject* entry, const char* key) {
    nb::object value = entry_value(entry, key);
    if (!value.is_valid()) return {};
    if (PyUnicode_Check(value.ptr())) return {str_in_body(value)};
    return str_list_in_body(value);
}

std::optional<std::uint32_t> offset(PyObject* entry, const char* key) {
    nb::object value = entry_value(entry, key);
    if (!value.is_valid()) return std::nullopt;
    const auto number = int_in_body<std::int64_t>(value);
    if (number < 0) throw std::invalid_argument(std::string(key) + " cannot be negative");
    // The store keeps 32-bit offsets and 0xFFFFFFFF means "no offset": refuse
    // what would be truncated or read back as absent.
    if (number >= static_cast<std::int64_t>(absent_offset)) throw std::invalid_argument(std::string(key) + " is too large");
    return static_cast<std::uint32_t>(number);
}

std::optional<bool> optional_flag(PyObject* entry, const char* key) {
    nb::object value = entry_value(entry, key);
    if (!value.is_valid()) return std::nullopt;
    if (value.ptr() == Py_True) return true;
    if (value.ptr() == Py_False) return false;
    throw std::bad_cast();
}

std::optional<std::int32_t> head(PyObject* entry) {
    nb::object value = entry_value(entry, "head");
    if (!value.is_valid()) return std::nullopt;
    if (PyUnicode_Check(value.ptr()) && str_in_body(value) == "_") return std::nullopt;
    return int_in_body<std::int32_t>(value);
}

struct EntryId {
    std::int32_t first = 0;
    std::optional<std::int32_t> second;
};

EntryId read_id(PyObject* entry) {
    nb::object value = entry_value(entry, "id");
    if (!value.is_valid()) throw std::invalid_argument("every token entry must contain an id");
    if (PyLong_Check(value.ptr())) return {int_in_body<std::int32_t>(value), std::nullopt};
    const Py_ssize_t length = PyObject_Length(value.ptr());
    if (length < 0) throw nb::python_error();
    if (length == 0 || length > 2) throw std::invalid_argument("an id must be an int or a one/two-element sequence");
    EntryId id;
    nb::object first = nb::steal(PySequence_GetItem(value.ptr(), 0));
    if (!first.is_valid()) throw nb::python_error();
    id.first = int_in_body<std::int32_t>(first);
    if (length == 2) {
        nb::object second = nb::steal(PySequence_GetItem(value.ptr(), 1));
        if (!second.is_valid()) throw nb::python_error();
        id.second = int_in_body<std::int32_t>(second);
    }
    return id;
}

bool starts_with(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Moves the spacing items of the token's MISC into its spacing fields; MISC
// items win over the "spaces_before" and "spaces_after" keys.
void extract_spacing(TokenInput& token) {
    if (!token.misc) return;
    std::vector<std::string> kept;
    for (std::string& item : quorvel::detail::split_misc(*token.misc)) {
        if (item == "SpaceAfter=No" || item == "SpaceAfter=No~") {
            token.spaces_after.clear();
        } else if (item == "SpaceAfter=Yes") {
            token.spaces_after = " ";
        } else if (starts_with(item, "SpaceAfter=") || starts_with(item, "SpacesAfter=")) {
            token.spaces_after = unescape_misc_value(std::string_view(item).substr(item.find('=') + 1));
        } else if (starts_with(item, "SpacesBefore=")) {
            token.spaces_before = unescape_misc_value(std::string_view(item).substr(item.find('=') + 1));
        } else {
            kept.push_back(std::move(item));
        }
    }
    token.misc = quorvel::detail::join_misc(kept);
}

TokenInput read_token(PyObject* entry, std::int32_t id_start, std::int32_t id_end) {
    TokenInput token;
    token.id_start = id_start;
    token.id_end = id_end;
    token.text = optional_str(entry, "text").value_or(std::string());
    token.misc = optional_field(entry, "misc");
    token.ner = optional_field(entry, "ner");
    token.multi_ner = string_list(entry, "multi_ner");
    token.start_char = offset(entry, "start_char");
    token.end_char = offset(entry, "end_char");
    token.manual_expansion = optional_flag(entry, "manual_expansion");
    token.spaces_before = optional_field(entry, "spaces_before").value_or(std::string());
    token.spaces_after = optional_field(entry, "spaces_after").value_or(std::string(" "));
    extract_spacing(token);
    return token;
}

WordInput read_word(PyObject* entry, const EntryId& id, bool empty) {
    WordInput word;
    word.id = id.first;
    if (empty) word.empty_index = id.second;
    word.text = optional_str(entry, "text").value_or(std::string());
    word.lemma = optional_field(entry, "lemma");
    word.upos = optional_field(entry, "upos");
    word.xpos = optional_field(entry, "xpos");
    word.feats = optional_field(entry, "feats");
    word.head = head(entry);
    word.deprel = optional_field(entry, "deprel");
    word.deps = optional_field(entry, "deps");
    word.misc = optional_field(entry, "misc");
    word.start_char = offset(entry, "start_char");
    word.end_char = offset(entry, "end_char");
    word.manual_expansion = optional_flag(entry, "manual_expansion");
    word.morphemes = string_list(entry, "morphemes");
    return word;
}

SentenceInput read_sentence(nb::handle sentence) {
    if (!PySequence_Check(sentence.ptr()) || PyUnicode_Check(sentence.ptr()))
        throw std::invalid_argument("each document sentence must be a sequence");
    SentenceInput record;
    // The open multi-word token: its index in record.tokens and its last word id.
    std::optional<std::pair<std::size_t, std::int32_t>> open_mwt;
    for (nb::handle entry_handle : sentence) {
        PyObject* entry = entry_handle.ptr();
        if (!PyDict_Check(entry)) throw std::invalid_argument("each sentence entry must be a dictionary");
        const EntryId id = read_id(entry);
        // No token range starts at 0, so [0, k] is the empty word 0.k before the first word (coreference
        // writes such words for a dropped pronoun at the start of a sentence).
        if (id.second && id.first < *id.second && id.first != 0) {
            record.tokens.push_back(read_token(entry, id.first, *id.second));
            open_mwt = std::make_pair(record.tokens.size() - 1, *id.second);
        } else if (id.second) {
            record.empty_words.push_back(read_word(entry, id, true));
        } else if (open_mwt && id.first <= open_mwt->second) {
            record.tokens[open_mwt->first].words.push_back(read_word(entry, id, false));
            if (id.first == open_mwt->second) open_mwt.reset();
        } else {
            TokenInput token = read_token(entry, id.first, id.first);
            WordInput word = read_word(entry, id, false);
            // The entry stands for both: the word keeps the token's MISC without spacing items.
            word.misc = token.misc;
            token.words.push_back(std::move(word));
            record.tokens.push_back(std::move(token));
            open_mwt.reset();
        }
    }
    return record;
}

}  // namespace

Document document_from_dict(nb::handle sentences, nb::handle text) {
    std::vector<SentenceInput> records;
    records.reserve(nb::len(sentences));
    for (nb::handle sentence : sentences) records.push_back(read_sentence(sentence));
    std::string document_text = text.is_none() ? std::string() : str_in_body(text);
    return Document(std::move(document_text), std::move(records));
}

}  // namespace quorvel::python
