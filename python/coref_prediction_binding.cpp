// Python class CorefPrediction: the result record of CorefPlan.resolve. Each getter converts a copy of its
// field on every access; spans become 2-tuples.
#include <nanobind/stl/pair.h>
#include <nanobind/stl/vector.h>

#include "module_parts.hpp"
#include "quorvel/models.hpp"

namespace nb = nanobind;

namespace quorvel::python {

void register_coref_prediction(nb::module_& m) {
    nb::class_<CorefPrediction>(m, "CorefPrediction")
        .def_prop_ro("word_clusters", [](const CorefPrediction& prediction) { return prediction.word_clusters; })
        .def_prop_ro("span_clusters", [](const CorefPrediction& prediction) { return prediction.span_clusters; })
        .def_prop_ro("zero_words", [](const CorefPrediction& prediction) { return prediction.zero_words; });
}

}  // namespace quorvel::python
