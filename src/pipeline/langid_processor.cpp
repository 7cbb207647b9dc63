#include "quorvel/pipeline.hpp"

namespace quorvel {

// The language identifier is not part of the engine yet: this stage has no bundle-loading constructor and
// exists only unloaded.

LangIDProcessor::LangIDProcessor() : PlanStage("langid") {}

Document LangIDProcessor::process(Document document) const { return Processor::process(std::move(document)); }

std::vector<Document> LangIDProcessor::process_bulk(std::vector<Document> documents) const {
    return Processor::process_bulk(std::move(documents));
}

std::string LangIDProcessor::identify(const std::string& /*text*/) const { detail::throw_no_loaded_bundle(name()); }

std::vector<std::string> LangIDProcessor::identify_many(const std::vector<std::string>& /*texts*/) const {
    detail::throw_no_loaded_bundle(name());
}

}  // namespace quorvel
