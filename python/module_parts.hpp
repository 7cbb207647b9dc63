#pragma once
// Registration steps of the module body, one per binding file, called in order by module.cpp.
#include <nanobind/nanobind.h>

namespace quorvel::python {

void register_module_functions(nanobind::module_& m);

}  // namespace quorvel::python
