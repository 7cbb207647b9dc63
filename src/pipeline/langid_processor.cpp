#include "quorvel/pipeline.hpp"

#include <utility>

#include "pipeline/stage_support.hpp"

namespace quorvel {

// The language identifier is not part of the engine yet: this stage has no
// bundle-loading constructor and never holds a plan. It exists only unloaded
// (with an empty language subset) and fails as every unloaded stage does.

LangIDProcessor::LangIDProcessor() : Processor(make_processor_spec("langid", {}, "extended")) {}

bool LangIDProcessor::implemented() const { return plan_ != nullptr; }

Document LangIDProcessor::process(Document document) const {
    return Processor::process(std::move(document));
}

std::vector<Document> LangIDProcessor::process_bulk(std::vector<Document> documents) const {
    return Processor::process_bulk(std::move(documents));
}

std::string LangIDProcessor::identify(const std::string& /*text*/) const {
    detail::throw_no_loaded_bundle(name());
}

std::vector<std::string> LangIDProcessor::identify_many(const std::vector<std::string>& /*texts*/) const {
    detail::throw_no_loaded_bundle(name());
}

std::optional<std::filesystem::path> LangIDProcessor::bundle_path() const { return std::nullopt; }

}  // namespace quorvel
