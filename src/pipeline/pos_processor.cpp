/*
 * Part-of-speech stage over a POSPlan. Both constructors name it "pos", and single and bulk
 * processing are forwarded to the PlanStage helpers with no extra logic here.
 */
#include "pipeline/plan_loading.hpp"

namespace quorvel {

POSProcessor::POSProcessor() : PlanStage("pos") {}

POSProcessor::POSProcessor(std::filesystem::path model_path, bool verify_checksums)
    : PlanStage("pos", detail::load_plan<POSPlan>(std::move(model_path), verify_checksums)) {}

Document POSProcessor::process(Document document) const { return forward_process(std::move(document)); }

// The sentences of all documents share length-sorted batches.
std::vector<Document> POSProcessor::process_bulk(std::vector<Document> documents) const {
    return forward_process_bulk(std::move(documents));
}

}  // namespace quorvel
