/*
 * Morphological segmentation stage over a MorphSegPlan. Pipeline processing is forwarded to the
 * PlanStage helpers, while segment and segment_many return the plan's pieces for one word or for a
 * list of words.
 */
#include "pipeline/plan_loading.hpp"

namespace quorvel {

MorphSegProcessor::MorphSegProcessor() : PlanStage("morphseg") {}

MorphSegProcessor::MorphSegProcessor(std::filesystem::path model_path, bool verify_checksums)
    : PlanStage("morphseg", detail::load_plan<MorphSegPlan>(std::move(model_path), verify_checksums)) {}

Document MorphSegProcessor::process(Document document) const { return forward_process(std::move(document)); }

// The words of all documents share batches.
std::vector<Document> MorphSegProcessor::process_bulk(std::vector<Document> documents) const {
    return forward_process_bulk(std::move(documents));
}

std::vector<std::string> MorphSegProcessor::segment(const std::string& word) const { return plan().segment(word); }

std::vector<std::vector<std::string>> MorphSegProcessor::segment_many(const std::vector<std::string>& words) const {
    return plan().segment_many(words);
}

}  // namespace quorvel
