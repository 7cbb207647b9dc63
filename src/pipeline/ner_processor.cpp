#include "quorvel/pipeline.hpp"

#include <utility>

#include "pipeline/stage_support.hpp"

namespace quorvel {

// The named-entity tagger is not part of the engine yet: this stage has no
// bundle-loading constructor and never holds a plan. It exists only unloaded
// and fails as every unloaded stage does.

NERProcessor::NERProcessor() : Processor(make_processor_spec("ner", {"tokenize"}, "extended")) {}

bool NERProcessor::implemented() const { return plan_ != nullptr; }

Document NERProcessor::process(Document document) const {
    return Processor::process(std::move(document));
}

std::vector<std::string> NERProcessor::tag(const std::vector<std::string>& /*tokens*/) const {
    detail::throw_no_loaded_bundle(name());
}

std::optional<std::filesystem::path> NERProcessor::bundle_path() const { return std::nullopt; }

}  // namespace quorvel
