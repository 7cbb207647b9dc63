#include "quorvel/pipeline.hpp"

namespace quorvel {

// The named-entity tagger is not part of the engine yet: this stage has no bundle-loading constructor and
// exists only unloaded.

NERProcessor::NERProcessor() : PlanStage("ner") {}

Document NERProcessor::process(Document document) const { return Processor::process(std::move(document)); }

std::vector<std::string> NERProcessor::tag(const std::vector<std::string>& /*tokens*/) const {
    detail::throw_no_loaded_bundle(name());
}

}  // namespace quorvel
