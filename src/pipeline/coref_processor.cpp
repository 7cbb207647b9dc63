#include "pipeline/plan_loading.hpp"

namespace quorvel {

CorefProcessor::CorefProcessor() : PlanStage("coref") {}

CorefProcessor::CorefProcessor(std::filesystem::path model_path, bool verify_checksums)
    : PlanStage("coref", detail::load_plan<CorefPlan>(std::move(model_path), verify_checksums)) {}

// Chains and empty words are written into the document's own storage.
Document CorefProcessor::process(Document document) const { return forward_process(std::move(document)); }

std::vector<Document> CorefProcessor::process_bulk(std::vector<Document> documents) const {
    return forward_process_bulk(std::move(documents));
}

bool CorefProcessor::predicts_singletons() const { return plan().predicts_singletons(); }

bool CorefProcessor::predicts_zero_anaphora() const { return plan().predicts_zero_anaphora(); }

}  // namespace quorvel
