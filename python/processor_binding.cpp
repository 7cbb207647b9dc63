// Python class Processor: the stage base with its document entry points.
// Inference runs without the interpreter lock.
#include <string>
#include <utility>
#include <vector>

#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "conversions.hpp"
#include "module_parts.hpp"
#include "quorvel/pipeline.hpp"

namespace nb = nanobind;

namespace quorvel::python {

// No constructor is bound, so instances come only from C++. Properties read from the processor,
// and inference forms release the lock.
void register_processor(nb::module_& m) {
    // One lambda serves both process and __call__, so the two behave the same.
    const auto process = [](const Processor& processor, const Document& document) {
        return processor.process(document);
    };
    nb::class_<Processor>(m, "Processor")
        .def_prop_ro("name", [](const Processor& processor) { return processor.name(); })
        .def_prop_ro("requires", [](const Processor& processor) { return processor.requirements(); })
        .def_prop_ro("provides", [](const Processor& processor) { return processor.provides(); })
        .def_prop_ro("module", [](const Processor& processor) { return processor.module(); })
        .def_prop_ro("implemented", [](const Processor& processor) { return processor.implemented(); })
        .def("process", process, nb::call_guard<nb::gil_scoped_release>())
        .def("__call__", process, nb::call_guard<nb::gil_scoped_release>())
        .def(
            "bulk_process",
            [](const Processor& processor, Seq<Document> documents) {
                // Bulk input must be a sequence of Document; there is no text form here.
                return processor.process_bulk(std::move(documents.items));
            },
            nb::call_guard<nb::gil_scoped_release>())
        .def("__repr__", [](const Processor& processor) {
            // For example, a processor named tokenize gives "<tokenize processor
            // implemented=True>".
            return "<" + processor.name() + " processor implemented=" + (processor.implemented() ? "True>" : "False>");
        });
}

}  // namespace quorvel::python
