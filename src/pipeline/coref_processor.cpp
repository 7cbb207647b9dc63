#include "quorvel/pipeline.hpp"

#include <utility>

#include "pipeline/stage_support.hpp"

namespace quorvel {

// The coreference model is not part of the engine yet: this stage has no
// bundle-loading constructor and never holds a plan. It exists only unloaded
// and fails as every unloaded stage does.

CorefProcessor::CorefProcessor() : Processor(make_processor_spec("coref", {"tokenize"}, "coref")) {}

bool CorefProcessor::implemented() const { return plan_ != nullptr; }

Document CorefProcessor::process(Document document) const {
    return Processor::process(std::move(document));
}

std::vector<Document> CorefProcessor::process_bulk(std::vector<Document> documents) const {
    return Processor::process_bulk(std::move(documents));
}

bool CorefProcessor::predicts_singletons() const { detail::throw_no_loaded_bundle(name()); }

bool CorefProcessor::predicts_zero_anaphora() const { detail::throw_no_loaded_bundle(name()); }

std::optional<std::filesystem::path> CorefProcessor::bundle_path() const { return std::nullopt; }

}  // namespace quorvel
