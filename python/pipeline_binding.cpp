// Python class Pipeline and the module function processor_specs(). The four
// processing forms release the interpreter lock around the engine call only;
// construction (and so every model load) keeps it.
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/stl/filesystem.h>
#include <nanobind/stl/map.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "conversions.hpp"
#include "module_parts.hpp"
#include "quorvel/pipeline.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace quorvel::python {

namespace {

// The cast to unsigned char keeps bytes above 0x7F from reaching std::isspace as negative values;
// whitespace follows the current C locale.
bool is_c_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// "a, b,,c" gives a, b, c: pieces trimmed, empty ones dropped, repeats kept.
std::vector<std::string> split_processor_names(const std::string& text) {
    // Tracing "a, b,,c": the pieces are "a", " b", "" and "c"; trimming gives a, b, c, and the
    // empty piece is dropped.
    std::vector<std::string> names;
    std::size_t start = 0;
    // Using <= so the piece after the last comma is read too; empty text makes one pass and yields
    // no names.
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        std::size_t first = start;
        std::size_t last = end;
        while (first < last && is_c_space(text[first])) ++first;
        while (last > first && is_c_space(text[last - 1])) --last;
        if (last > first) names.push_back(text.substr(first, last - first));
        // After the last piece end equals text.size(), so start passes it and the loop stops.
        start = end + 1;
    }
    return names;
}

// A str is split on commas; any other object is read as a list of strings by str_list_in_body.
std::vector<std::string> processor_names(nb::handle processors) {
    if (PyUnicode_Check(processors.ptr())) return split_processor_names(str_in_body(processors));
    return str_list_in_body(processors);
}

// Any failure to get items, to index an item at 0 and 1, or a key or value that is not a str
// raises the same TypeError. Python's pending error is cleared first.
std::map<std::string, std::string> package_map(nb::handle package) {
    constexpr const char* kNotStrings = "package mapping processor names and package names must be strings";
    nb::object items = nb::steal(PyMapping_Items(package.ptr()));
    if (!items.is_valid()) {
        PyErr_Clear();
        throw nb::type_error(kNotStrings);
    }
    std::map<std::string, std::string> packages;
    for (nb::handle item : items) {
        nb::object key = nb::steal(PySequence_GetItem(item.ptr(), 0));
        // The value is fetched only when the key was, so at most one Python error is pending when
        // both are checked.
        nb::object value = key.is_valid() ? nb::steal(PySequence_GetItem(item.ptr(), 1)) : nb::object();
        if (!key.is_valid() || !value.is_valid()) {
            PyErr_Clear();
            throw nb::type_error(kNotStrings);
        }
        // Types are checked here so that non-str entries get the uniform message and not a
        // conversion error from str_in_body.
        if (!PyUnicode_Check(key.ptr()) || !PyUnicode_Check(value.ptr())) throw nb::type_error(kNotStrings);
        // The first value of a repeated key wins.
        packages.emplace(str_in_body(key), str_in_body(value));
    }
    return packages;
}

// Constructs in place through placement new, as nanobind __init__ does. Processor names are parsed
// before package is inspected, so a bad processors argument raises first. A str package applies to
// every processor, a Mapping gives packages per processor, and anything else is a TypeError.
void construct_pipeline(Pipeline* self, std::string lang, NotNone processors, NotNone package,
                        std::optional<std::filesystem::path> model_dir, std::string resources_version,
                        bool verify_model_checksums, Seq<std::string> langid_lang_subset) {
    std::vector<std::string> names = processor_names(processors.value);
    if (PyUnicode_Check(package.value.ptr())) {
        new (self) Pipeline(std::move(lang), std::move(names), str_in_body(package.value), std::move(model_dir),
                            std::move(resources_version), verify_model_checksums,
                            std::move(langid_lang_subset.items));
        return;
    }
    // Checking against collections.abc.Mapping accepts any registered or derived mapping, not only
    // dict.
    nb::object mapping = nb::module_::import_("collections.abc").attr("Mapping");
    if (!nb::isinstance(package.value, mapping))
        throw nb::type_error("package must be a string or mapping from processor names to package names");
    new (self) Pipeline(std::move(lang), std::move(names), package_map(package.value), std::move(model_dir),
                        std::move(resources_version), verify_model_checksums, std::move(langid_lang_subset.items));
}

// Reports package in the form it was given: a string, or a fresh dict built from
// processor_packages.
nb::object package_of(const Pipeline& pipeline) {
    if (!pipeline.package_is_mapping()) return nb::cast(pipeline.package());
    nb::dict packages;
    for (const auto& [name, package] : pipeline.processor_packages()) packages[name.c_str()] = package;
    return packages;
}

// Registers one processing name with its four forms, tried in this order.
void def_processing(nb::class_<Pipeline>& cls, const char* name, bool single_forms) {
    using Release = nb::call_guard<nb::gil_scoped_release>;
    // Overloads are tried in registration order, so a single str reaches the text form before any
    // sequence form is tried. Arguments are converted before the lock is released.
    if (single_forms) {
        cls.def(name, [](const Pipeline& pipeline, std::string text) { return pipeline.process(std::move(text)); },
                Release());
        cls.def(name, [](const Pipeline& pipeline, const Document& document) { return pipeline.process(document); },
                Release());
    }
    // Bulk forms return the results of process_bulk over the converted items.
    cls.def(
        name,
        [](const Pipeline& pipeline, Seq<std::string> texts) { return pipeline.process_bulk(std::move(texts.items)); },
        Release());
    cls.def(
        name,
        [](const Pipeline& pipeline, Seq<Document> documents) {
            return pipeline.process_bulk(std::move(documents.items));
        },
        Release());
}

}  // namespace

// The default processors string goes through the same comma splitting as a caller's string.
void register_pipeline(nb::module_& m) {
    nb::class_<Pipeline> cls(m, "Pipeline");
    cls.def("__init__", &construct_pipeline, "lang"_a, "processors"_a = "tokenize,mwt,pos,lemma,depparse",
            "package"_a = "default", "model_dir"_a = nb::none(), "resources_version"_a = "1.14.0",
            "verify_model_checksums"_a = false, "langid_lang_subset"_a = nb::list());
    cls.def_prop_ro("lang", [](const Pipeline& pipeline) { return pipeline.language(); });
    cls.def_prop_ro("package", &package_of);
    cls.def_prop_ro("model_dir", [](const Pipeline& pipeline) { return pipeline.model_dir(); });
    cls.def_prop_ro("resources_version", [](const Pipeline& pipeline) { return pipeline.resources_version(); });
    cls.def_prop_ro("processors", [](const Pipeline& pipeline) { return pipeline.processors(); });
    // process and __call__ accept a single text or document as well as sequences; bulk_process and
    // process_many accept sequences only.
    def_processing(cls, "process", true);
    def_processing(cls, "__call__", true);
    def_processing(cls, "bulk_process", false);
    def_processing(cls, "process_many", false);
    // For example, lang en with the five default processors gives "<Pipeline lang=en
    // processors=5>".
    cls.def("__repr__", [](const Pipeline& pipeline) {
        return "<Pipeline lang=" + pipeline.language() + " processors=" +
               std::to_string(pipeline.processors().size()) + ">";
    });
}

// Builds one dict per spec, keyed by name. implemented comes from reported_as_implemented for that
// name, not from the spec row. A repeated name keeps its last row.
nb::dict processor_specs_dict() {
    nb::dict table;
    for (const ProcessorSpec& row : processor_specs()) {
        nb::dict entry;
        entry["requires"] = nb::cast(row.requirements);
        entry["provides"] = nb::cast(row.provides);
        entry["module"] = row.module;
        entry["implemented"] = quorvel::detail::reported_as_implemented(row.name);
        table[row.name.c_str()] = entry;
    }
    return table;
}

}  // namespace quorvel::python
