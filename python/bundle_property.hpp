#pragma once
// The `bundle` property of a plan class. A plan holds its ModelBundle for its
// whole life and the bundle is move-only, so the property hands out a Python
// ModelBundle that refers to the plan's own bundle without copying it and keeps
// the plan's Python object alive for as long as it lives (its tensor
// descriptors, in turn, keep that bundle object alive). ModelBundle must be
// registered before the plan class, as the module body does.
//
//     nb::class_<MorphSegPlan> cls(m, "MorphSegPlan");
//     cls.def(...constructor...);
//     def_bundle_property(cls);
#include <nanobind/nanobind.h>

#include "quorvel/bundle.hpp"

namespace quorvel::python {

template <class Plan, class... Options>
void def_bundle_property(nanobind::class_<Plan, Options...>& cls) {
    cls.def_prop_ro(
        "bundle", [](const Plan& plan) -> const ModelBundle& { return plan.bundle(); },
        nanobind::rv_policy::reference_internal);
}

}  // namespace quorvel::python
