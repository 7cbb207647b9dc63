/*
 * Lemmatisation stage over a LemmaPlan. Single and bulk processing are forwarded to the PlanStage
 * helpers, and lemmatize asks the plan directly.
 */
#include "pipeline/plan_loading.hpp"

namespace quorvel {

LemmaProcessor::LemmaProcessor() : PlanStage("lemma") {}

LemmaProcessor::LemmaProcessor(std::filesystem::path model_path, bool verify_checksums)
    : PlanStage("lemma", detail::load_plan<LemmaPlan>(std::move(model_path), verify_checksums)) {
    // A plan that uses part-of-speech tags widens the requirements to tokenize plus pos, so
    // Pipeline::validate_requirements refuses a pipeline where pos does not come earlier.
    // Otherwise the requirements the stage was constructed with stay.
    if (plan().uses_pos()) set_requirements({"tokenize", "pos"});
}

Document LemmaProcessor::process(Document document) const { return forward_process(std::move(document)); }

std::vector<Document> LemmaProcessor::process_bulk(std::vector<Document> documents) const {
    return forward_process_bulk(std::move(documents));
}

std::string LemmaProcessor::lemmatize(const std::string& word, const std::optional<std::string>& pos) const {
    return plan().lemmatize(word, pos);
}

}  // namespace quorvel
