#include "quorvel/pipeline.hpp"

#include <utility>

#include "pipeline/stage_support.hpp"

namespace quorvel {

// The multi-word-token expander is not part of the engine yet: this stage has no
// bundle-loading constructor and never holds a plan. It exists only unloaded
// and fails as every unloaded stage does.

MWTProcessor::MWTProcessor() : Processor(make_processor_spec("mwt", {"tokenize"}, "ud")) {}

bool MWTProcessor::implemented() const { return plan_ != nullptr; }

Document MWTProcessor::process(Document document) const {
    return Processor::process(std::move(document));
}

std::string MWTProcessor::expand(const std::string& /*token*/) const {
    detail::throw_no_loaded_bundle(name());
}

std::optional<std::filesystem::path> MWTProcessor::bundle_path() const { return std::nullopt; }

}  // namespace quorvel
