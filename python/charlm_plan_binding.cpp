// Python class CharLMPlan: a character language model used without a tagger. Construction (and so the bundle
// opening) keeps the interpreter lock; encode releases it.
#include <filesystem>
#include <string>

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

void register_charlm_plan(nb::module_& m) {
    nb::class_<CharLMPlan> cls(m, "CharLMPlan");
    cls.def(nb::init<std::filesystem::path, bool>(), "bundle_path"_a, "verify_checksums"_a = false);
    def_bundle_property(cls);
    cls.def_prop_ro("is_forward", &CharLMPlan::is_forward)
        .def_prop_ro("hidden_size", &CharLMPlan::hidden_size)
        .def(
            "encode", [](const CharLMPlan& plan, const Seq<std::string>& words) { return plan.encode(words.items); },
            "words"_a, nb::call_guard<nb::gil_scoped_release>());
}

}  // namespace quorvel::python
