#include "pipeline/plan_loading.hpp"

namespace quorvel {

MWTProcessor::MWTProcessor() : PlanStage("mwt") {}

MWTProcessor::MWTProcessor(std::filesystem::path model_path, bool verify_checksums)
    : PlanStage("mwt", detail::load_plan<MWTPlan>(std::move(model_path), verify_checksums)) {}

// The result is a handle on the same storage, rebuilt; there is no batch form, so the base runs this on
// each document of a batch in turn.
Document MWTProcessor::process(Document document) const { return forward_process(std::move(document)); }

std::string MWTProcessor::expand(const std::string& token) const { return plan().expand(token); }

}  // namespace quorvel
