#pragma once
// Registration steps of the module body, one per binding file, called in order by module.cpp.
#include <nanobind/nanobind.h>

namespace quorvel::python {

// The nineteen exception types with their translators.
void register_exceptions(nanobind::module_& m);

// The morphological segmenter's plan.
void register_morph_seg_plan(nanobind::module_& m);

// Document views.
void register_document(nanobind::module_& m);
void register_sentence(nanobind::module_& m);
void register_token(nanobind::module_& m);
void register_word(nanobind::module_& m);
void register_span(nanobind::module_& m);

// The five view sequences, each after its iterator class.
void register_view_sequences(nanobind::module_& m);

// The processor base.
void register_processor(nanobind::module_& m);

void register_pipeline(nanobind::module_& m);

// processor_specs() as a dict keyed by processor name.
nanobind::dict processor_specs_dict();

// processor_specs, then native_version.
void register_module_functions(nanobind::module_& m);

}  // namespace quorvel::python
