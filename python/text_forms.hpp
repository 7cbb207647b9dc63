#pragma once
// repr() and format() texts of documents and views: JSON through the json
// module, Python displays through repr(), CoNLL-U through the engine's writer.
#include <string>

#include <nanobind/nanobind.h>

#include "quorvel/document.hpp"

namespace quorvel::python {

// A format_spec starting with "c" or "C" asks for CoNLL-U.
bool wants_conll(const std::string& format_spec);

// json.dumps of the dictionary form, with non-ASCII kept; indent 2 for repr().
std::string document_json(const Document& document, bool indented);
std::string document_format(const Document& document, const std::string& format_spec);

nanobind::str sentence_repr(const Sentence& sentence);
nanobind::object sentence_format(const Sentence& sentence, const std::string& format_spec);

}  // namespace quorvel::python
