#include "quorvel/pipeline.hpp"

namespace quorvel {

// The multi-word-token expander is not part of the engine yet: this stage has no bundle-loading constructor and
// exists only unloaded.

MWTProcessor::MWTProcessor() : PlanStage("mwt") {}

Document MWTProcessor::process(Document document) const { return Processor::process(std::move(document)); }

std::string MWTProcessor::expand(const std::string& /*token*/) const { detail::throw_no_loaded_bundle(name()); }

}  // namespace quorvel
