/*
 * Turns documents and sentences into text for Python. Documents become json.dumps of their
 * dictionary form, sentences become repr() of theirs, and the engine's CoNLL-U writer is used
 * instead when a format spec asks for it. document_format and sentence_format both choose their
 * path through wants_conll.
 */
#include "text_forms.hpp"

#include "conversions.hpp"
#include "dict_form.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace quorvel::python {

// An empty spec, as in f"{doc}", does not ask for CoNLL-U. "conllu" and "C" do, and "json" does
// not.
bool wants_conll(const std::string& format_spec) { return !format_spec.empty() && (format_spec[0] == 'c' || format_spec[0] == 'C'); }

std::string document_json(const Document& document, bool indented) {
    // The json module is looked up on every call, so the interpreter lock must be held here.
    nb::object dumps = nb::module_::import_("json").attr("dumps");
    nb::list form = document_to_dict(document);
    nb::object text = indented ? dumps(form, "ensure_ascii"_a = false, "indent"_a = 2)
                               : dumps(form, "ensure_ascii"_a = false);
    return str_in_body(text);
}

std::string document_format(const Document& document, const std::string& format_spec) {
    if (wants_conll(format_spec)) return document.to_conll();
    return document_json(document, false);
}

nb::str sentence_repr(const Sentence& sentence) { return nb::repr(sentence_to_dict(sentence)); }

nb::object sentence_format(const Sentence& sentence, const std::string& format_spec) {
    if (wants_conll(format_spec)) return nb::cast(sentence.to_conll());
    return sentence_repr(sentence);
}

}  // namespace quorvel::python
