#include "quorvel/pipeline.hpp"

namespace quorvel {

// The lemmatizer is not part of the engine yet: this stage has no bundle-loading constructor and
// exists only unloaded.

LemmaProcessor::LemmaProcessor() : PlanStage("lemma") {}

Document LemmaProcessor::process(Document document) const { return Processor::process(std::move(document)); }

std::vector<Document> LemmaProcessor::process_bulk(std::vector<Document> documents) const {
    return Processor::process_bulk(std::move(documents));
}

std::string LemmaProcessor::lemmatize(const std::string& /*word*/, const std::optional<std::string>& /*pos*/) const {
    detail::throw_no_loaded_bundle(name());
}

}  // namespace quorvel
