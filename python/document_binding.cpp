// Python class Document: a handle on one shared document storage.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>

#include "conversions.hpp"
#include "dict_form.hpp"
#include "module_parts.hpp"
#include "text_forms.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace quorvel::python {

// Each binding forwards to the Document method of the same or a close name, so the Python class
// holds no state of its own. Setters such as lang and coref take a const Document, so writes go
// into the shared storage that every handle on it sees. The names ents and entities both call
// ents().
void register_document(nb::module_& m) {
    // The class object is kept in a variable so that drop_identity_hash can be applied once all
    // methods, __eq__ included, exist.
    nb::class_<Document> cls(m, "Document");
    // Text defaults to the empty string; from_dict builds a document from a sequence of sentence
    // records and an optional text.
    cls.def(nb::init<std::string>(), "text"_a = "")
        .def_static(
            "from_dict", [](nb::sequence sentences, nb::object text) { return document_from_dict(sentences, text); },
            "sentences"_a, "text"_a = nb::none())
        .def_prop_ro("text", [](const Document& document) { return document.text(); })
        .def_prop_ro("codepoint_count", [](const Document& document) { return document.codepoint_count(); })
        .def(
            "byte_offset",
            [](const Document& document, Int<std::uint64_t> index) {
                // The Python integer, named codepoint_index, passes through Int<std::uint64_t> and
                // reaches Document::byte_offset as a size_t.
                return document.byte_offset(static_cast<std::size_t>(index.value));
            },
            "codepoint_index"_a)
        .def_prop_rw(
            "lang", [](const Document& document) { return document.lang(); },
            [](const Document& document, std::optional<std::string> lang) { document.set_lang(lang); })
        .def_prop_ro("sentences", [](const Document& document) { return document.sentences(); })
        .def_prop_ro("ents", [](const Document& document) { return document.ents(); })
        .def_prop_ro("entities", [](const Document& document) { return document.ents(); })
        .def_prop_ro("num_tokens", [](const Document& document) { return document.num_tokens(); })
        .def_prop_ro("num_words", [](const Document& document) { return document.num_words(); })
        .def_prop_rw(
            "coref", [](const Document& document) { return document.coref(); },
            [](const Document& document, Seq<CorefChain> chains) { document.set_coref(chains.items); })
        .def("iter_words", [](const Document& document) { return document.words(); })
        .def("iter_tokens", [](const Document& document) { return document.tokens(); })
        .def("rebuild_entities", [](const Document& document) { document.rebuild_entities(); })
        .def("to_dict", [](const Document& document) { return document_to_dict(document); })
        .def("to_conll", [](const Document& document) { return document.to_conll(); })
        .def("__format__",
             [](const Document& document, const std::string& format_spec) { return document_format(document, format_spec); })
        .def("__repr__", [](const Document& document) { return document_json(document, true); })
        .def("__eq__", [](const Document& self, const Document& other) { return self.same_storage(other); });
    // Equality compares storage, not identity, so two handles on one storage are equal while the
    // default identity hash would differ; the hash is dropped after __eq__ is defined.
    drop_identity_hash(cls);
}

}  // namespace quorvel::python
