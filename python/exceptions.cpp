// The module's exception types. Each nb::exception registers its translator
// right after creating its type; translators are tried newest first, so a model
// error is raised as its own type and not as ModelBundleError, and the two
// processor errors beat the standard mapping of their std:: bases.
#include <stdexcept>
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "module_parts.hpp"
#include "quorvel/bundle.hpp"
#include "quorvel/encoders.hpp"
#include "quorvel/models.hpp"
#include "quorvel/pipeline.hpp"

namespace nb = nanobind;

namespace quorvel::python {

void register_exceptions(nb::module_& m) {
    nb::exception<ProcessorNotImplementedError>(m, "ProcessorNotImplementedError", PyExc_NotImplementedError);
    nb::exception<ProcessorRequirementsError>(m, "ProcessorRequirementsError", PyExc_ValueError);
    nb::exception<ModelBundleError> bundle_error(m, "ModelBundleError", PyExc_RuntimeError);
    nb::exception<TokenizerModelError>(m, "TokenizerModelError", bundle_error);
    nb::exception<Seq2SeqModelError>(m, "Seq2SeqModelError", bundle_error);
    nb::exception<MWTModelError>(m, "MWTModelError", bundle_error);
    nb::exception<POSModelError>(m, "POSModelError", bundle_error);
    nb::exception<LemmaModelError>(m, "LemmaModelError", bundle_error);
    nb::exception<DepparseModelError>(m, "DepparseModelError", bundle_error);
    nb::exception<NERModelError>(m, "NERModelError", bundle_error);
    nb::exception<SentimentModelError>(m, "SentimentModelError", bundle_error);
    nb::exception<ConstituencyModelError>(m, "ConstituencyModelError", bundle_error);
    nb::exception<CorefModelError>(m, "CorefModelError", bundle_error);
    nb::exception<CharLMModelError>(m, "CharLMModelError", bundle_error);
    nb::exception<LangIDModelError>(m, "LangIDModelError", bundle_error);
    nb::exception<MorphSegModelError>(m, "MorphSegModelError", bundle_error);
    nb::exception<WordPieceError>(m, "WordPieceError", PyExc_RuntimeError);
    nb::exception<SubwordError>(m, "SubwordError", PyExc_RuntimeError);
    nb::exception<TransformerError>(m, "TransformerError", PyExc_RuntimeError);
}

}  // namespace quorvel::python
