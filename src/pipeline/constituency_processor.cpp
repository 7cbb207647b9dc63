/*
 * Gives the constituency stage its behaviour by delegation: the path constructor loads a
 * ConstituencyPlan and hands it to PlanStage, and every query, document-level or sentence-level,
 * goes to PlanStage's forwarding helpers or to the plan itself, so the parsing logic lives in the
 * plan.
 */
#include "pipeline/plan_loading.hpp"

namespace quorvel {

ConstituencyProcessor::ConstituencyProcessor() : PlanStage("constituency") {}

// verify_checksums goes to load_plan unchanged, and the stage is named "constituency" here as in
// the default constructor.
ConstituencyProcessor::ConstituencyProcessor(std::filesystem::path model_path, bool verify_checksums)
    : PlanStage("constituency", detail::load_plan<ConstituencyPlan>(std::move(model_path), verify_checksums)) {}

Document ConstituencyProcessor::process(Document document) const { return forward_process(std::move(document)); }

// Documents in turn: the ones before a failing document keep their trees.
std::vector<Document> ConstituencyProcessor::process_bulk(std::vector<Document> documents) const {
    return forward_process_bulk(std::move(documents));
}

bool ConstituencyProcessor::uses_xpos() const { return plan().uses_xpos(); }

ConstituencyTree ConstituencyProcessor::parse(const std::vector<std::string>& words,
                                              const std::vector<std::string>& tags) const {
    return plan().parse(words, tags);
}

std::vector<ConstituencyTree> ConstituencyProcessor::parse_many(const std::vector<std::vector<std::string>>& sentences,
                                                                const std::vector<std::vector<std::string>>& tags) const {
    return plan().parse_many(sentences, tags);
}

}  // namespace quorvel
