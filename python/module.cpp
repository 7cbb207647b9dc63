// The extension module's body: attributes, then exceptions and classes in their
// fixed order, then the module functions.
#include <nanobind/nanobind.h>

#include "module_parts.hpp"

namespace nb = nanobind;

NB_MODULE(_quorvel, m) {
    // Python 3.11 has no module slot to refuse sub-interpreters, so refuse them here.
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        PyErr_SetString(PyExc_ImportError, "module _quorvel does not support loading in subinterpreters");
        throw nb::python_error();
    }
    m.attr("__doc__") = "Native components of Quorvel.";
    m.attr("__version__") = "0.1.0";
    m.attr("free_threaded_build") = false;

    quorvel::python::register_module_functions(m);
}
