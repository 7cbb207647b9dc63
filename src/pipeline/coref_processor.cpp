#include "quorvel/pipeline.hpp"

namespace quorvel {

// Coreference resolution is not part of the engine yet: this stage has no bundle-loading constructor and
// exists only unloaded.

CorefProcessor::CorefProcessor() : PlanStage("coref") {}

Document CorefProcessor::process(Document document) const { return Processor::process(std::move(document)); }

std::vector<Document> CorefProcessor::process_bulk(std::vector<Document> documents) const {
    return Processor::process_bulk(std::move(documents));
}

bool CorefProcessor::predicts_singletons() const { detail::throw_no_loaded_bundle(name()); }

bool CorefProcessor::predicts_zero_anaphora() const { detail::throw_no_loaded_bundle(name()); }

}  // namespace quorvel
