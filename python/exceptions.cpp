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
#include "quorvel/models.hpp"
#include "quorvel/pipeline.hpp"

#if __has_include("quorvel/encoders.hpp")
#include "quorvel/encoders.hpp"
#define QUORVEL_HAVE_ENCODERS 1
#endif

namespace nb = nanobind;

namespace quorvel::python {

namespace {

#if !defined(QUORVEL_HAVE_ENCODERS)
// The encoder errors get their Python types before their engine classes exist;
// nothing can throw them yet, so they need no translator.
void add_untranslated_exception(nb::module_& m, const char* name, nb::handle base) {
    const std::string module_name = nb::cast<std::string>(m.attr("__name__"));
    const std::string full_name = module_name + "." + name;
    nb::object type = nb::steal(PyErr_NewException(full_name.c_str(), base.ptr(), nullptr));
    if (!type.is_valid()) throw nb::python_error();
    if (nb::hasattr(m, name)) throw std::runtime_error(std::string("an object of the same name already exists: ") + name);
    m.attr(name) = type;
}
#endif

}  // namespace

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
#if defined(QUORVEL_HAVE_ENCODERS)
    nb::exception<WordPieceError>(m, "WordPieceError", PyExc_RuntimeError);
    nb::exception<SubwordError>(m, "SubwordError", PyExc_RuntimeError);
    nb::exception<TransformerError>(m, "TransformerError", PyExc_RuntimeError);
#else
    add_untranslated_exception(m, "WordPieceError", PyExc_RuntimeError);
    add_untranslated_exception(m, "SubwordError", PyExc_RuntimeError);
    add_untranslated_exception(m, "TransformerError", PyExc_RuntimeError);
#endif
}

}  // namespace quorvel::python
