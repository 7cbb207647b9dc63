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

    using namespace quorvel::python;
    register_exceptions(m);

    register_tensor_descriptor(m);
    register_model_bundle(m);
    // Slots of the plan classes still to come, in this order: CharLMPlan,
    // CorefPrediction, CorefPlan.
    register_morph_seg_plan(m);
    register_wordpiece_encoding(m);
    register_wordpiece_tokenizer(m);
    register_byte_bpe_tokenizer(m);
    register_xlm_roberta_tokenizer(m);
    register_transformer_encoder(m);

    register_coref_mention(m);
    register_coref_chain(m);
    register_coref_attachment(m);
    register_constituency_tree(m);

    register_document(m);
    register_sentence(m);
    register_token(m);
    register_word(m);
    register_span(m);
    register_view_sequences(m);

    register_processor(m);
    register_processor_stages(m);

    register_pipeline(m);
    register_module_functions(m);
}
