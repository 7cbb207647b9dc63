/*
 * Named-entity stage over an NERPlan. Document processing is forwarded, there is no bulk override
 * here, and tag returns the plan's labels for a token list.
 */
#include "pipeline/plan_loading.hpp"

namespace quorvel {

NERProcessor::NERProcessor() : PlanStage("ner") {}

NERProcessor::NERProcessor(std::filesystem::path model_path, bool verify_checksums)
    : PlanStage("ner", detail::load_plan<NERPlan>(std::move(model_path), verify_checksums)) {}

Document NERProcessor::process(Document document) const { return forward_process(std::move(document)); }

std::vector<std::string> NERProcessor::tag(const std::vector<std::string>& tokens) const { return plan().tag(tokens); }

}  // namespace quorvel
