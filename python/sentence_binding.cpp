// Python class Sentence: one sentence row of a document storage.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nanobind/stl/optional.h>

#include "conversions.hpp"
#include "dict_form.hpp"
#include "module_parts.hpp"
#include "text_forms.hpp"

namespace nb = nanobind;

namespace quorvel::python {

namespace {

// (head word, relation, word) for every regular word with a head and a relation;
// head 0 is the sentence's ROOT word.
nb::list dependencies(const Sentence& sentence) {
    // Only regular words are read, not empty words. Heads are 1-based into that sequence, so head
    // 3 gives words.at(2). A head past the last word is left to words.at.
    nb::list out;
    const WordSequence words = sentence.words();
    for (Word word : words) {
        const std::optional<std::int32_t> head = word.head();
        std::optional<std::string> relation = word.deprel();
        if (!head || !relation) continue;
        // A negative head names no word; it must not count from the end.
        if (*head < 0) throw std::out_of_range("index is outside the sequence");
        // Head 0 yields a Word bound to the sentence index with no_row instead of a stored row.
        Word head_word = *head == 0 ? Word(sentence.storage(), no_row, sentence.index())
                                    : words.at(static_cast<std::int64_t>(*head) - 1);
        // The relation is moved out of its optional; the tuple order is head word, relation,
        // dependent.
        out.append(nb::make_tuple(std::move(head_word), std::move(*relation), std::move(word)));
    }
    return out;
}

// A word with no head compares unequal to 0, so only annotated root words are returned, in
// sentence order.
std::vector<Word> roots(const Sentence& sentence) {
    std::vector<Word> out;
    for (Word word : sentence.words()) {
        if (word.head() == 0) out.push_back(std::move(word));
    }
    return out;
}

}  // namespace

// No constructor is bound. index and id both return index(), and ents and entities both return
// ents().
void register_sentence(nb::module_& m) {
    nb::class_<Sentence> cls(m, "Sentence");
    cls.def_prop_ro("index", [](const Sentence& sentence) { return sentence.index(); })
        .def_prop_ro("id", [](const Sentence& sentence) { return sentence.index(); })
        .def_prop_ro("sent_id", [](const Sentence& sentence) { return sentence.sent_id(); })
        .def_prop_ro("speaker", [](const Sentence& sentence) { return sentence.speaker(); })
        .def_prop_ro("doc_id", [](const Sentence& sentence) { return sentence.doc_id(); })
        .def_prop_ro("text", [](const Sentence& sentence) { return sentence.text(); })
        .def_prop_ro("doc", [](const Sentence& sentence) { return sentence.doc(); })
        .def_prop_ro("tokens", [](const Sentence& sentence) { return sentence.tokens(); })
        .def_prop_ro("words", [](const Sentence& sentence) { return sentence.words(); })
        .def_prop_ro("empty_words", [](const Sentence& sentence) { return sentence.empty_words(); })
        .def_prop_ro("all_words", [](const Sentence& sentence) { return sentence.all_words(); })
        .def_prop_ro("ents", [](const Sentence& sentence) { return sentence.ents(); })
        .def_prop_ro("entities", [](const Sentence& sentence) { return sentence.ents(); })
        .def_prop_rw(
            "sentiment", [](const Sentence& sentence) { return sentence.sentiment(); },
            [](const Sentence& sentence, std::optional<Int<std::int32_t>> value) {
                // None clears the sentiment; an int passes through Int<std::int32_t> before it is
                // stored.
                sentence.set_sentiment(value ? std::optional<int>(value->value) : std::nullopt);
            })
        .def_prop_rw(
            "constituency", [](const Sentence& sentence) { return sentence.constituency(); },
            [](const Sentence& sentence, std::optional<ConstituencyTree> tree) { sentence.set_constituency(tree); })
        .def_prop_ro("comments", [](const Sentence& sentence) { return sentence.comments(); })
        .def_prop_ro("dependencies", &dependencies)
        .def("get_roots", &roots)
        .def("to_dict", [](const Sentence& sentence) { return sentence_to_dict(sentence); })
        .def("to_conll", [](const Sentence& sentence) { return sentence.to_conll(); })
        .def("__format__",
             [](const Sentence& sentence, const std::string& format_spec) { return sentence_format(sentence, format_spec); })
        .def("__repr__", [](const Sentence& sentence) { return sentence_repr(sentence); })
        .def("__eq__", [](const Sentence& self, const Sentence& other) { return self.same_view(other); });
    // Equality compares views, not identity, so the default identity hash is dropped after __eq__
    // is defined.
    drop_identity_hash(cls);
}

}  // namespace quorvel::python
