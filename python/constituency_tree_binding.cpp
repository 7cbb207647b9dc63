// Python class ConstituencyTree: a handle on one immutable, shared tree node.
// Equality is identity of the node, so trees are unhashable like the views.
// Printing, leaf walks and release are iterative in the engine, so a tree
// deeper than the call stack is handled like any other.
#include <string>
#include <utility>
#include <vector>

#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "conversions.hpp"
#include "module_parts.hpp"
#include "quorvel/document.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace quorvel::python {

void register_constituency_tree(nb::module_& m) {
    const auto text = [](const ConstituencyTree& tree) { return tree.to_string(); };
    nb::class_<ConstituencyTree> cls(m, "ConstituencyTree");
    cls.def(
           "__init__",
           [](ConstituencyTree* self, std::string label, Seq<ConstituencyTree> children) {
               new (self) ConstituencyTree(std::move(label), std::move(children.items));
           },
           "label"_a, "children"_a = nb::list())
        .def_prop_ro("label", [](const ConstituencyTree& tree) { return tree.label(); })
        .def_prop_ro("children", [](const ConstituencyTree& tree) { return tree.children(); })
        .def("is_leaf", [](const ConstituencyTree& tree) { return tree.is_leaf(); })
        .def("is_preterminal", [](const ConstituencyTree& tree) { return tree.is_preterminal(); })
        .def("leaf_labels", [](const ConstituencyTree& tree) { return tree.leaf_labels(); })
        .def("__len__", [](const ConstituencyTree& tree) { return tree.leaf_labels().size(); })
        .def("__str__", text)
        .def("__repr__", text)
        .def("__eq__", [](const ConstituencyTree& self, const ConstituencyTree& other) { return self.same_node(other); });
    drop_identity_hash(cls);
}

}  // namespace quorvel::python
