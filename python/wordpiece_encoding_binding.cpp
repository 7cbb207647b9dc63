// Python class WordPieceEncoding: the record every subword tokenizer returns. No constructor; each
// property copies its list on every read.
#include <nanobind/stl/vector.h>

#include "module_parts.hpp"
#include "quorvel/encoders.hpp"

namespace nb = nanobind;

namespace quorvel::python {

void register_wordpiece_encoding(nb::module_& m) {
    nb::class_<WordPieceEncoding>(m, "WordPieceEncoding")
        .def_prop_ro("input_ids", [](const WordPieceEncoding& encoding) { return encoding.input_ids; })
        .def_prop_ro("attention_mask", [](const WordPieceEncoding& encoding) { return encoding.attention_mask; })
        .def_prop_ro("word_ids", [](const WordPieceEncoding& encoding) { return encoding.word_ids; });
}

}  // namespace quorvel::python
