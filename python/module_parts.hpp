#pragma once
// Registration steps of the module body, one per binding file, called in order by module.cpp.
#include <nanobind/nanobind.h>

namespace quorvel::python {

// The nineteen exception types with their translators.
void register_exceptions(nanobind::module_& m);

// Model bundles and their tensor descriptors.
void register_tensor_descriptor(nanobind::module_& m);
void register_model_bundle(nanobind::module_& m);

// The morphological segmenter's plan.
void register_morph_seg_plan(nanobind::module_& m);

// The subword tokenizers and their encoding record.
void register_wordpiece_encoding(nanobind::module_& m);
void register_wordpiece_tokenizer(nanobind::module_& m);
void register_byte_bpe_tokenizer(nanobind::module_& m);
void register_xlm_roberta_tokenizer(nanobind::module_& m);

// The transformer encoder over a compiled package.
void register_transformer_encoder(nanobind::module_& m);

// Coreference values and constituency trees.
void register_coref_mention(nanobind::module_& m);
void register_coref_chain(nanobind::module_& m);
void register_coref_attachment(nanobind::module_& m);
void register_constituency_tree(nanobind::module_& m);

// Document views.
void register_document(nanobind::module_& m);
void register_sentence(nanobind::module_& m);
void register_token(nanobind::module_& m);
void register_word(nanobind::module_& m);
void register_span(nanobind::module_& m);

// The five view sequences, each after its iterator class.
void register_view_sequences(nanobind::module_& m);

// The processor base, then its eleven subclasses in registry order.
void register_processor(nanobind::module_& m);
void register_processor_stages(nanobind::module_& m);

void register_pipeline(nanobind::module_& m);

// processor_specs() as a dict keyed by processor name.
nanobind::dict processor_specs_dict();

// processor_specs, then native_version.
void register_module_functions(nanobind::module_& m);

}  // namespace quorvel::python
