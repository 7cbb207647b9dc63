// Python class MorphSegPlan: a morphological segmenter used without a pipeline. Segmentation runs without
// the interpreter lock; opening the bundle keeps it.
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

void register_morph_seg_plan(nb::module_& m) {
    using Release = nb::call_guard<nb::gil_scoped_release>;
    nb::class_<MorphSegPlan> cls(m, "MorphSegPlan");
    cls.def(nb::init<std::filesystem::path, bool>(), "bundle_path"_a, "verify_checksums"_a = false);
    def_bundle_property(cls);
    cls.def(
        "segment", [](const MorphSegPlan& plan, const std::string& word) { return plan.segment(word); }, "word"_a,
        Release());
    cls.def(
        "segment_many",
        [](const MorphSegPlan& plan, const Seq<std::string>& words) { return plan.segment_many(words.items); },
        "words"_a, Release());
}

}  // namespace quorvel::python
