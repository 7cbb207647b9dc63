#include "quorvel/pipeline.hpp"

namespace quorvel {

// The sentiment classifier is not part of the engine yet: this stage has no bundle-loading constructor and
// exists only unloaded.

SentimentProcessor::SentimentProcessor() : PlanStage("sentiment") {}

Document SentimentProcessor::process(Document document) const { return Processor::process(std::move(document)); }

std::vector<Document> SentimentProcessor::process_bulk(std::vector<Document> documents) const {
    return Processor::process_bulk(std::move(documents));
}

std::int64_t SentimentProcessor::classify(const std::vector<std::string>& /*tokens*/) const {
    detail::throw_no_loaded_bundle(name());
}

std::vector<std::int64_t> SentimentProcessor::classify_many(const std::vector<std::vector<std::string>>& /*sentences*/,
                                                            std::size_t /*batch_size*/) const {
    detail::throw_no_loaded_bundle(name());
}

}  // namespace quorvel
