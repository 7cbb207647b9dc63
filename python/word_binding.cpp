// Python class Word: a regular or empty word row, or a sentence's ROOT word.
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

using Getter = std::optional<std::string> (Word::*)() const;
using Setter = void (Word::*)(const std::optional<std::string>&) const;

// Getter and setter are template arguments, so each property gets its own capture-free lambdas.
// The member functions must match the Getter and Setter signatures exactly.
template <Getter get, Setter set>
void optional_text(nb::class_<Word>& cls, const char* name) {
    // None on either side maps to std::nullopt.
    cls.def_prop_rw(
        name, [](const Word& word) { return (word.*get)(); },
        [](const Word& word, std::optional<std::string> value) { (word.*set)(value); });
}

}  // namespace

// No __init__ is bound, so nanobind refuses Word() from Python. Word objects reach Python through
// accessors such as Token.words and Word.parent.
void register_word(nb::module_& m) {
    nb::class_<Word> cls(m, "Word");
    cls.def_prop_ro("id", &word_id_object);
    cls.def_prop_rw(
        "text", [](const Word& word) { return word.text(); },
        [](const Word& word, std::string text) { word.set_text(std::move(text)); });
    optional_text<&Word::lemma, &Word::set_lemma>(cls, "lemma");
    optional_text<&Word::upos, &Word::set_upos>(cls, "upos");
    // pos is a second name for upos, using the same accessor pair. Setting word.pos = "NOUN"
    // therefore also changes word.upos.
    optional_text<&Word::upos, &Word::set_upos>(cls, "pos");
    optional_text<&Word::xpos, &Word::set_xpos>(cls, "xpos");
    optional_text<&Word::feats, &Word::set_feats>(cls, "feats");
    cls.def_prop_rw(
        "head", [](const Word& word) { return word.head(); },
        [](const Word& word, std::optional<Int<std::int32_t>> head) {
            // The Python int passes through Int<std::int32_t> and is handed on as int; None clears
            // the head.
            word.set_head(head ? std::optional<int>(head->value) : std::nullopt);
        });
    optional_text<&Word::deprel, &Word::set_deprel>(cls, "deprel");
    optional_text<&Word::deps, &Word::set_deps>(cls, "deps");
    optional_text<&Word::misc, &Word::set_misc>(cls, "misc");
    cls.def_prop_ro("start_char", [](const Word& word) { return word.start_char(); });
    cls.def_prop_ro("end_char", [](const Word& word) { return word.end_char(); });
    // Read-only here, unlike Token.manual_expansion, which has a setter.
    cls.def_prop_ro("manual_expansion", [](const Word& word) { return word.manual_expansion(); });
    cls.def_prop_rw(
        "morphemes", [](const Word& word) { return word.morphemes(); },
        [](const Word& word, Seq<std::string> morphemes) { word.set_morphemes(morphemes.items); });
    cls.def_prop_ro("coref_chains", [](const Word& word) { return word.coref_chains(); });
    cls.def_prop_ro("parent", [](const Word& word) { return word.parent(); });
    cls.def_prop_ro("sent", [](const Word& word) { return word.sent(); });
    cls.def("to_dict", [](const Word& word) { return word_to_dict(word); });
    cls.def("__repr__", [](const Word& word) { return nb::repr(word_to_dict(word)); });
    // Equality is same_view, not a field comparison. drop_identity_hash then runs on the finished
    // class.
    cls.def("__eq__", [](const Word& self, const Word& other) { return self.same_view(other); });
    drop_identity_hash(cls);
}

}  // namespace quorvel::python
