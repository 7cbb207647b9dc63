#include "quorvel/pipeline.hpp"

#include <utility>

#include "pipeline/stage_support.hpp"

namespace quorvel {

// The sentiment classifier is not part of the engine yet: this stage has no
// bundle-loading constructor and never holds a plan. It exists only unloaded
// and fails as every unloaded stage does.

SentimentProcessor::SentimentProcessor()
    : Processor(make_processor_spec("sentiment", {"tokenize"}, "extended")) {}

bool SentimentProcessor::implemented() const { return plan_ != nullptr; }

Document SentimentProcessor::process(Document document) const {
    return Processor::process(std::move(document));
}

std::vector<Document> SentimentProcessor::process_bulk(std::vector<Document> documents) const {
    return Processor::process_bulk(std::move(documents));
}

std::int64_t SentimentProcessor::classify(const std::vector<std::string>& /*tokens*/) const {
    detail::throw_no_loaded_bundle(name());
}

std::vector<std::int64_t> SentimentProcessor::classify_many(
    const std::vector<std::vector<std::string>>& /*sentences*/, std::size_t /*batch_size*/) const {
    detail::throw_no_loaded_bundle(name());
}

std::optional<std::filesystem::path> SentimentProcessor::bundle_path() const {
    return std::nullopt;
}

}  // namespace quorvel
