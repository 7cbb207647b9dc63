// The five lazy view sequences with the Python sequence protocol, each with
// its iterator class. Nothing is materialised: an element is made when asked.
#include <cstdint>
#include <string>

#include <nanobind/nanobind.h>

#include "conversions.hpp"
#include "module_parts.hpp"
#include "quorvel/document.hpp"

namespace nb = nanobind;

namespace quorvel::python {

// A copy of a sequence and the next position; it keeps the storage (or the
// tree nodes) alive by itself.
template <class Sequence, class Element>
struct ViewIterator {
    Sequence sequence;
    std::uint64_t position = 0;
};

namespace {

template <class Sequence, class Element>
void register_sequence(nb::module_& m, const char* sequence_name, const char* iterator_name) {
    using Iterator = ViewIterator<Sequence, Element>;
    nb::class_<Iterator>(m, iterator_name)
        .def("__iter__", [](nb::handle_t<Iterator> self) { return nb::borrow(self); })
        .def("__next__", [](Iterator& it) {
            // The size is read on every call, so an exhausted iterator stays exhausted.
            if (it.position >= it.sequence.size()) throw nb::stop_iteration();
            const std::uint64_t position = it.position++;
            return it.sequence.at(static_cast<std::int64_t>(position));
        });

    const std::string repr_prefix = std::string("<quorvel.") + sequence_name + " length=";
    nb::class_<Sequence>(m, sequence_name)
        .def("__len__", [](const Sequence& sequence) { return sequence.size(); })
        .def("__getitem__",
             [](const Sequence& sequence, Int<std::int64_t> index) { return sequence.at(index.value); })
        .def("__getitem__",
             [](const Sequence& sequence, nb::slice slice) {
                 const auto [start, stop, step, length] = slice.compute(sequence.size());
                 (void)stop;
                 return sequence.slice(static_cast<std::int64_t>(start), static_cast<std::int64_t>(step),
                                       static_cast<std::uint64_t>(length));
             })
        .def("__iter__", [](const Sequence& sequence) { return Iterator{sequence, 0}; })
        .def("__reversed__", [](const Sequence& sequence) { return Iterator{sequence.reversed(), 0}; })
        .def("__contains__", [](const Sequence& sequence, const Element& item) { return sequence.contains(item); })
        .def("__repr__", [repr_prefix](const Sequence& sequence) {
            return repr_prefix + std::to_string(sequence.size()) + ">";
        });
}

}  // namespace

void register_view_sequences(nb::module_& m) {
    register_sequence<SentenceSequence, Sentence>(m, "SentenceSequence", "_SentenceIterator");
    register_sequence<TokenSequence, Token>(m, "TokenSequence", "_TokenIterator");
    register_sequence<WordSequence, Word>(m, "WordSequence", "_WordIterator");
    register_sequence<SpanSequence, Span>(m, "SpanSequence", "_SpanIterator");
    register_sequence<TreeSequence, ConstituencyTree>(m, "TreeSequence", "_TreeIterator");
}

}  // namespace quorvel::python
