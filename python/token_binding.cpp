// Python class Token: one token row of a document storage.
#include <optional>
#include <string>
#include <utility>

#include <nanobind/stl/optional.h>

#include "conversions.hpp"
#include "dict_form.hpp"
#include "module_parts.hpp"

namespace nb = nanobind;

namespace quorvel::python {

namespace {

// (n,) for a single-word token, (first, last) for a multi-word token.
nb::tuple token_id(const Token& token) {
    // id_range gives the first and last word ids the token covers. A token over words 3 to 4 gives
    // (3, 4); a token over word 5 alone gives (5,).
    const auto [first, last] = token.id_range();
    if (first == last) return nb::make_tuple(first);
    return nb::make_tuple(first, last);
}

}  // namespace

// No __init__ is bound, so nanobind refuses Token() from Python.
void register_token(nb::module_& m) {
    nb::class_<Token> cls(m, "Token");
    // Setters take a const Token and call its const set_ methods, so writes go through the view.
    // misc, ner and manual_expansion accept None, which arrives as std::nullopt. text and the two
    // spacing properties take only str. multi_ner accepts any sequence of strings through Seq.
    // start_char, end_char, words and sent are read-only, and is_mwt is a method, not a property.
    cls.def_prop_ro("id", &token_id)
        .def_prop_rw(
            "text", [](const Token& token) { return token.text(); },
            [](const Token& token, std::string text) { token.set_text(std::move(text)); })
        .def_prop_rw(
            "misc", [](const Token& token) { return token.misc(); },
            [](const Token& token, std::optional<std::string> misc) { token.set_misc(misc); })
        .def_prop_rw(
            "ner", [](const Token& token) { return token.ner(); },
            [](const Token& token, std::optional<std::string> ner) { token.set_ner(ner); })
        .def_prop_rw(
            "multi_ner", [](const Token& token) { return token.multi_ner(); },
            [](const Token& token, Seq<std::string> tags) { token.set_multi_ner(tags.items); })
        .def_prop_ro("start_char", [](const Token& token) { return token.start_char(); })
        .def_prop_ro("end_char", [](const Token& token) { return token.end_char(); })
        .def_prop_rw(
            "manual_expansion", [](const Token& token) { return token.manual_expansion(); },
            [](const Token& token, std::optional<bool> value) { token.set_manual_expansion(value); })
        .def_prop_rw(
            "spaces_before", [](const Token& token) { return token.spaces_before(); },
            [](const Token& token, std::string spaces) { token.set_spaces_before(std::move(spaces)); })
        .def_prop_rw(
            "spaces_after", [](const Token& token) { return token.spaces_after(); },
            [](const Token& token, std::string spaces) { token.set_spaces_after(std::move(spaces)); })
        .def_prop_ro("words", [](const Token& token) { return token.words(); })
        .def_prop_ro("sent", [](const Token& token) { return token.sent(); })
        .def("is_mwt", [](const Token& token) { return token.is_mwt(); })
        .def("to_dict", [](const Token& token) { return token_to_dict(token); })
        .def("__repr__", [](const Token& token) { return nb::repr(token_to_dict(token)); })
        .def("__eq__", [](const Token& self, const Token& other) { return self.same_view(other); });
    // Applied after __eq__, which compares views with same_view rather than by identity.
    drop_identity_hash(cls);
}

}  // namespace quorvel::python
