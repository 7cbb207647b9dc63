// Python class CorefPlan: coreference over a flat word list without a pipeline. Resolution runs without the
// interpreter lock; opening the bundle keeps it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nanobind/stl/filesystem.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "bundle_property.hpp"
#include "conversions.hpp"
#include "module_parts.hpp"
#include "quorvel/models.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace quorvel::python {

// Registers CorefPlan with a bundle-path constructor, read-only capability properties and resolve,
// whose speakers argument defaults to an empty list.
void register_coref_plan(nb::module_& m) {
    nb::class_<CorefPlan> cls(m, "CorefPlan");
    cls.def(nb::init<std::filesystem::path, bool>(), "bundle_path"_a, "verify_checksums"_a = false);
    def_bundle_property(cls);
    cls.def_prop_ro("predicts_singletons", &CorefPlan::predicts_singletons)
        .def_prop_ro("predicts_zero_anaphora", &CorefPlan::predicts_zero_anaphora)
        .def(
            "resolve",
            [](const CorefPlan& plan, const Seq<std::string>& words, const Seq<Int<std::uint64_t>>& sentence_ids,
               const Seq<std::string>& speakers) {
                // Unwraps the Int values into the plain vector resolve takes. Each id was already
                // range-checked by the Int caster, so a negative or too-large id fails argument
                // conversion before this body runs.
                std::vector<std::uint64_t> ids;
                ids.reserve(sentence_ids.items.size());
                for (const Int<std::uint64_t>& id : sentence_ids.items) ids.push_back(id.value);
                // The lock is released only around resolve; the guard takes it back when the
                // lambda returns, before nanobind converts the prediction to a Python object.
                nb::gil_scoped_release release;
                return plan.resolve(words.items, ids, speakers.items);
            },
            "words"_a, "sentence_ids"_a, "speakers"_a = nb::list());
}

}  // namespace quorvel::python
