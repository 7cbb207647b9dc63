#include "quorvel/pipeline.hpp"

#include <utility>

#include "pipeline/stage_support.hpp"

namespace quorvel {

// The lemmatizer is not part of the engine yet: this stage has no
// bundle-loading constructor and never holds a plan. It exists only unloaded
// and fails as every unloaded stage does.

LemmaProcessor::LemmaProcessor() : Processor(make_processor_spec("lemma", {"tokenize"}, "ud")) {}

bool LemmaProcessor::implemented() const { return plan_ != nullptr; }

Document LemmaProcessor::process(Document document) const {
    return Processor::process(std::move(document));
}

std::vector<Document> LemmaProcessor::process_bulk(std::vector<Document> documents) const {
    return Processor::process_bulk(std::move(documents));
}

std::string LemmaProcessor::lemmatize(const std::string& /*word*/,
                                      const std::optional<std::string>& /*pos*/) const {
    detail::throw_no_loaded_bundle(name());
}

std::optional<std::filesystem::path> LemmaProcessor::bundle_path() const { return std::nullopt; }

}  // namespace quorvel
