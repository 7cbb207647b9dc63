// Python class MorphSegPlan: a morphological segmenter used without a pipeline. Segmentation runs without
// the interpreter lock; opening the bundle keeps it.
#include <filesystem>
#include <string>
#include <vector>

#include <nanobind/stl/filesystem.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "conversions.hpp"
#include "module_parts.hpp"
#include "quorvel/models.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace quorvel::python {

void register_morph_seg_plan(nb::module_& m) {
    using Release = nb::call_guard<nb::gil_scoped_release>;
    nb::class_<MorphSegPlan>(m, "MorphSegPlan")
        .def(nb::init<std::filesystem::path, bool>(), "bundle_path"_a, "verify_checksums"_a = false)
        // The bundle inside the plan, kept alive by the plan's Python object.
        .def_prop_ro(
            "bundle", [](const MorphSegPlan& plan) -> const ModelBundle& { return plan.bundle(); },
            nb::rv_policy::reference_internal)
        .def(
            "segment", [](const MorphSegPlan& plan, const std::string& word) { return plan.segment(word); },
            "word"_a, Release())
        .def(
            "segment_many",
            [](const MorphSegPlan& plan, const Seq<std::string>& words) { return plan.segment_many(words.items); },
            "words"_a, Release());
}

}  // namespace quorvel::python
