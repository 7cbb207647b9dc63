#pragma once
// The dictionary form of documents (a list of sentences, each a flat list of
// token, word and empty-word dicts) and the spacing items it carries in MISC.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nanobind/nanobind.h>

#include "quorvel/document.hpp"

namespace quorvel::python {

// Reading: builds a document from `sentences` and `text` (None or a str).
Document document_from_dict(nanobind::handle sentences, nanobind::handle text);

// Writing.
// A word's "id": n for a word (0 for ROOT), (n, k) for the empty word n.k.
nanobind::object word_id_object(const Word& word);
nanobind::list document_to_dict(const Document& document);
nanobind::list sentence_to_dict(const Sentence& sentence);
nanobind::list token_to_dict(const Token& token);
nanobind::dict word_to_dict(const Word& word);
nanobind::dict span_to_dict(const Span& span);
// {"index", "representative_text"} plus each flag that is set, as True.
nanobind::dict coref_attachment_dict(const CorefAttachment& attachment);

// Spacing values inside MISC items: "\s" space, "\t", "\n", "\r", "\p" for "|",
// "\\" for a backslash and "\u00A0" for a no-break space.
std::string escape_misc_value(std::string_view text);
std::string unescape_misc_value(std::string_view text);
// `misc` with "SpaceAfter=No", "SpacesAfter=..." and "SpacesBefore=..." added
// for the given spacing; absent when no item remains.
std::optional<std::string> misc_with_spacing(const std::optional<std::string>& misc,
                                             const std::string& spaces_before, const std::string& spaces_after);

}  // namespace quorvel::python
