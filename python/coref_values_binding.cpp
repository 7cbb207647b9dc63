// Python classes CorefMention, CorefChain and CorefAttachment. A chain's
// mentions are handed out as references into the chain (each keeps the
// chain's Python object alive); an attachment shares its immutable chain, so
// reading its chain again gives the same Python object while that one lives.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "conversions.hpp"
#include "dict_form.hpp"
#include "module_parts.hpp"
#include "quorvel/document.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace quorvel::python {

namespace {

// An int is a regular word; anything else must be a pair (word, empty index)
// naming the empty word of a zero anaphor.
CorefWordPosition word_position(nb::handle value) {
    // An int, including a bool since bool subclasses int, is a plain word index: 3 gives {3,
    // none}. A float or a value outside int32 throws std::bad_cast.
    if (PyLong_Check(value.ptr())) return {int_in_body<std::int32_t>(value), std::nullopt};
    // Anything else must support len(); an object without it raises its own Python error. Only
    // length 2 is accepted, so (4, 1) names the empty word 4.1.
    const Py_ssize_t length = PyObject_Length(value.ptr());
    if (length < 0) throw nb::python_error();
    if (length != 2) throw std::invalid_argument("a zero-anaphora word position must contain two integers");
    // PySequence_GetItem returns a new reference, which steal takes over so it is released on
    // every exit path.
    nb::object word = nb::steal(PySequence_GetItem(value.ptr(), 0));
    if (!word.is_valid()) throw nb::python_error();
    nb::object empty_index = nb::steal(PySequence_GetItem(value.ptr(), 1));
    if (!empty_index.is_valid()) throw nb::python_error();
    // The word element is converted before the empty index, so a bad first element is the error
    // reported.
    const std::int32_t word_index = int_in_body<std::int32_t>(word);
    return {word_index, int_in_body<std::int32_t>(empty_index)};
}

// Inverse of word_position: an empty index gives the tuple (word, empty index), otherwise a plain
// int. A position therefore reads back in the same shape it was passed in.
nb::object position_object(const CorefWordPosition& position) {
    if (position.empty_index) return nb::make_tuple(position.word, *position.empty_index);
    return nb::int_(position.word);
}

}  // namespace

// CorefMention is built from a sentence index and two word positions and exposes them read-only.
void register_coref_mention(nb::module_& m) {
    nb::class_<CorefMention>(m, "CorefMention")
        .def(
            "__init__",
            [](CorefMention* self, Int<std::int32_t> sentence, NotNone start_word, NotNone end_word) {
                // NotNone rejects None during argument conversion, so None reaches neither call.
                // Both positions are converted before the placement new, so a conversion error
                // leaves nothing constructed.
                const CorefWordPosition start = word_position(start_word.value);
                const CorefWordPosition end = word_position(end_word.value);
                new (self) CorefMention(sentence.value, start, end);
            },
            "sentence"_a, "start_word"_a, "end_word"_a)
        .def_prop_ro("sentence", [](const CorefMention& mention) { return mention.sentence(); })
        .def_prop_ro("start_word", [](const CorefMention& mention) { return position_object(mention.start_word()); })
        .def_prop_ro("end_word", [](const CorefMention& mention) { return position_object(mention.end_word()); })
        .def("__repr__", [](const CorefMention& mention) {
            // The repr shows only the sentence index, not the word positions.
            return "<CorefMention sentence=" + std::to_string(mention.sentence()) + ">";
        });
}

// CorefChain takes its index, mentions, representative text and an optional representative index;
// mentions accepts any sequence except str and bytes.
void register_coref_chain(nb::module_& m) {
    nb::class_<CorefChain>(m, "CorefChain")
        .def(
            "__init__",
            [](CorefChain* self, Int<std::int32_t> index, Seq<CorefMention> mentions, std::string representative_text,
               std::optional<Int<std::int32_t>> representative_index) {
                // The chain receives its own vector of mentions, moved from the converted
                // argument. A representative_index of None becomes an empty optional, and an int
                // is range-checked as int32.
                new (self) CorefChain(index.value, std::move(mentions.items), std::move(representative_text),
                                      representative_index ? std::optional<std::int32_t>(representative_index->value)
                                                           : std::nullopt);
            },
            "index"_a, "mentions"_a, "representative_text"_a, "representative_index"_a = nb::none())
        .def_prop_ro("index", [](const CorefChain& chain) { return chain.index(); })
        .def_prop_ro(
            "mentions", [](const CorefChain& chain) -> const std::vector<CorefMention>& { return chain.mentions(); },
            nb::rv_policy::reference_internal)
        .def_prop_ro("representative_text", [](const CorefChain& chain) { return chain.representative_text(); })
        .def_prop_ro("representative_index", [](const CorefChain& chain) { return chain.representative_index(); })
        .def("__repr__", [](const CorefChain& chain) {
            // The representative text is inserted as it stands, with no quoting.
            return "<CorefChain index=" + std::to_string(chain.index()) +
                   " representative=" + chain.representative_text() + ">";
        });
}

// Two attachments built from the same Python chain each hold a separate copy, so they share no
// chain object with each other or with the argument.
void register_coref_attachment(nb::module_& m) {
    nb::class_<CorefAttachment>(m, "CorefAttachment")
        .def(
            "__init__",
            [](CorefAttachment* self, const CorefChain& chain, bool is_start, bool is_end, bool is_representative) {
                // The attachment holds its own immutable copy of the chain.
                new (self) CorefAttachment(std::make_shared<const CorefChain>(chain), is_start, is_end,
                                           is_representative);
            },
            "chain"_a, "is_start"_a, "is_end"_a, "is_representative"_a)
        .def_prop_ro("chain", [](const CorefAttachment& attachment) { return attachment.chain(); })
        .def_prop_ro("is_start", [](const CorefAttachment& attachment) { return attachment.is_start(); })
        .def_prop_ro("is_end", [](const CorefAttachment& attachment) { return attachment.is_end(); })
        .def_prop_ro("is_representative",
                     [](const CorefAttachment& attachment) { return attachment.is_representative(); })
        .def("to_json", [](const CorefAttachment& attachment) { return coref_attachment_dict(attachment); })
        .def("__repr__", [](const CorefAttachment& attachment) {
            // The repr reads the index through the shared chain pointer that the constructor
            // filled.
            return "<CorefAttachment chain=" + std::to_string(attachment.chain()->index()) + ">";
        });
}

}  // namespace quorvel::python
