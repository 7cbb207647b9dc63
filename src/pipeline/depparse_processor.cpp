/*
 * Dependency-parsing stage. The default constructor leaves it unloaded, and the path constructor
 * loads a DepparsePlan from a bundle. Both single and bulk processing hand the work to the
 * PlanStage forwarding helpers.
 */
#include "pipeline/plan_loading.hpp"

namespace quorvel {

DepparseProcessor::DepparseProcessor() : PlanStage("depparse") {}

DepparseProcessor::DepparseProcessor(std::filesystem::path model_path, bool verify_checksums)
    : PlanStage("depparse", detail::load_plan<DepparsePlan>(std::move(model_path), verify_checksums)) {}

Document DepparseProcessor::process(Document document) const { return forward_process(std::move(document)); }

// The sentences of all documents share budgeted batches.
std::vector<Document> DepparseProcessor::process_bulk(std::vector<Document> documents) const {
    return forward_process_bulk(std::move(documents));
}

}  // namespace quorvel
