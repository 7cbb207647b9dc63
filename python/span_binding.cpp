// Python class Span: one entity span row of a document storage.
#include <string>

#include <nanobind/stl/optional.h>

#include "conversions.hpp"
#include "dict_form.hpp"
#include "module_parts.hpp"

namespace nb = nanobind;

namespace quorvel::python {

// No __init__ is bound, so nanobind refuses Span() from Python.
void register_span(nb::module_& m) {
    nb::class_<Span> cls(m, "Span");
    // Every property is read-only and goes through the span's accessor on each access.
    // pretty_print joins text and type with no quoting, so text "New York" with type "GPE" gives
    // <Span text=New York;type=GPE>. __repr__ takes repr() of the same dictionary that to_dict
    // returns. __eq__ asks same_view instead of comparing fields.
    cls.def_prop_ro("text", [](const Span& span) { return span.text(); })
        .def_prop_ro("type", [](const Span& span) { return span.type(); })
        .def_prop_ro("start_char", [](const Span& span) { return span.start_char(); })
        .def_prop_ro("end_char", [](const Span& span) { return span.end_char(); })
        .def_prop_ro("tokens", [](const Span& span) { return span.tokens(); })
        .def_prop_ro("words", [](const Span& span) { return span.words(); })
        .def_prop_ro("sent", [](const Span& span) { return span.sent(); })
        .def_prop_ro("doc", [](const Span& span) { return span.doc(); })
        .def("to_dict", [](const Span& span) { return span_to_dict(span); })
        .def("pretty_print",
             [](const Span& span) { return "<Span text=" + span.text() + ";type=" + span.type() + ">"; })
        .def("__repr__", [](const Span& span) { return nb::repr(span_to_dict(span)); })
        .def("__eq__", [](const Span& self, const Span& other) { return self.same_view(other); });
    // Runs on the finished class, after __eq__ is bound, where equality means view sameness rather
    // than object identity.
    drop_identity_hash(cls);
}

}  // namespace quorvel::python
