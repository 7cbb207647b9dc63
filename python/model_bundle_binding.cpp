// Python classes TensorDescriptor and ModelBundle. A bundle keeps its tensor
// file mapped while its Python object lives; descriptors are handed out as
// references into the bundle, so each keeps the bundle's Python object alive.
#include <filesystem>
#include <string>

#include <nanobind/stl/filesystem.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "module_parts.hpp"
#include "quorvel/bundle.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace quorvel::python {

void register_tensor_descriptor(nb::module_& m) {
    // No constructor: descriptors only come from ModelBundle.tensor.
    nb::class_<TensorDescriptor>(m, "TensorDescriptor")
        .def_prop_ro("name", [](const TensorDescriptor& tensor) { return tensor.name; })
        .def_prop_ro("dtype", [](const TensorDescriptor& tensor) { return tensor.dtype; })
        .def_prop_ro("shape", [](const TensorDescriptor& tensor) { return tensor.shape; })
        .def_prop_ro("offset", [](const TensorDescriptor& tensor) { return tensor.offset; })
        .def_prop_ro("nbytes", [](const TensorDescriptor& tensor) { return tensor.nbytes; })
        .def_prop_ro("sha256", [](const TensorDescriptor& tensor) { return tensor.sha256; });
}

void register_model_bundle(nb::module_& m) {
    // Opening (and verifying) a bundle keeps the interpreter lock.
    nb::class_<ModelBundle>(m, "ModelBundle")
        .def(nb::init<std::filesystem::path, bool>(), "path"_a, "verify_checksums"_a = true)
        .def_prop_ro("path", [](const ModelBundle& bundle) { return bundle.path(); })
        .def_prop_ro("language", [](const ModelBundle& bundle) { return bundle.language(); })
        .def_prop_ro("processor", [](const ModelBundle& bundle) { return bundle.processor(); })
        .def_prop_ro("package", [](const ModelBundle& bundle) { return bundle.package(); })
        .def_prop_ro("vensil_version", [](const ModelBundle& bundle) { return bundle.vensil_version(); })
        .def_prop_ro("resources_version", [](const ModelBundle& bundle) { return bundle.resources_version(); })
        .def_prop_ro("checksums_verified", [](const ModelBundle& bundle) { return bundle.checksums_verified(); })
        .def_prop_ro("tensor_file_size", [](const ModelBundle& bundle) { return bundle.tensor_file_size(); })
        .def_prop_ro("tensor_names", [](const ModelBundle& bundle) { return bundle.tensor_names(); })
        .def(
            "tensor",
            [](const ModelBundle& bundle, const std::string& name) -> const TensorDescriptor& {
                return bundle.tensor(name);
            },
            nb::rv_policy::reference_internal);
}

}  // namespace quorvel::python
