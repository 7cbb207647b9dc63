// Module-level functions, registered last.
#include <string>

#include <nanobind/stl/string.h>

#include "module_parts.hpp"

namespace nb = nanobind;

namespace quorvel::python {

void register_module_functions(nb::module_& m) {
    // Registered without argument names: any argument is a signature mismatch.
    m.def("processor_specs", []() { return processor_specs_dict(); });
    m.def("native_version", []() { return std::string("0.1.0"); });
}

}  // namespace quorvel::python
