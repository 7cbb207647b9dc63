#include "pipeline/plan_loading.hpp"

namespace quorvel {

TokenizeProcessor::TokenizeProcessor() : PlanStage("tokenize") {}

TokenizeProcessor::TokenizeProcessor(std::filesystem::path model_path, bool verify_checksums)
    : PlanStage("tokenize", detail::load_plan<TokenizerPlan>(std::move(model_path), verify_checksums)) {}

// The result is a new document over new storage; the incoming handle is released on return.
Document TokenizeProcessor::process(Document document) const { return forward_process(std::move(document)); }

std::vector<Document> TokenizeProcessor::process_bulk(std::vector<Document> documents) const {
    return forward_process_bulk(std::move(documents));
}

std::vector<std::int64_t> TokenizeProcessor::predict_labels(const std::string& text) const {
    return plan().predict_labels(text);
}

}  // namespace quorvel
