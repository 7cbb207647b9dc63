/*
 * Sentiment stage over a SentimentPlan. Pipeline processing forwards to the PlanStage helpers,
 * while classify and classify_many return the plan's integer class for one token list or for many
 * sentences.
 */
#include "pipeline/plan_loading.hpp"

namespace quorvel {

SentimentProcessor::SentimentProcessor() : PlanStage("sentiment") {}

SentimentProcessor::SentimentProcessor(std::filesystem::path model_path, bool verify_checksums)
    : PlanStage("sentiment", detail::load_plan<SentimentPlan>(std::move(model_path), verify_checksums)) {}

Document SentimentProcessor::process(Document document) const { return forward_process(std::move(document)); }

// The sentences of all documents share batches.
std::vector<Document> SentimentProcessor::process_bulk(std::vector<Document> documents) const {
    return forward_process_bulk(std::move(documents));
}

std::int64_t SentimentProcessor::classify(const std::vector<std::string>& tokens) const {
    return plan().classify(tokens);
}

// batch_size is passed to the plan unchanged.
std::vector<std::int64_t> SentimentProcessor::classify_many(const std::vector<std::vector<std::string>>& sentences,
                                                            std::size_t batch_size) const {
    return plan().classify_many(sentences, batch_size);
}

}  // namespace quorvel
