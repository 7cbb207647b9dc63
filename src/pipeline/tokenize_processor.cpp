#include "quorvel/pipeline.hpp"

#include <memory>
#include <utility>

#include "pipeline/stage_support.hpp"
#include "quorvel/models.hpp"

namespace quorvel {

TokenizeProcessor::TokenizeProcessor() : Processor(make_processor_spec("tokenize", {}, "ud")) {}

TokenizeProcessor::TokenizeProcessor(std::filesystem::path model_path, bool verify_checksums)
    : Processor(make_processor_spec("tokenize", {}, "ud")),
      plan_(std::make_shared<TokenizerPlan>(std::move(model_path), verify_checksums)) {}

bool TokenizeProcessor::implemented() const { return plan_ != nullptr; }

Document TokenizeProcessor::process(Document document) const {
    if (!plan_) return Processor::process(std::move(document));
    // The result is a new document over new storage; the incoming handle is released on return.
    return plan_->process(document);
}

std::vector<Document> TokenizeProcessor::process_bulk(std::vector<Document> documents) const {
    if (!plan_) return Processor::process_bulk(std::move(documents));
    return plan_->process_bulk(documents);
}

std::vector<std::int64_t> TokenizeProcessor::predict_labels(const std::string& text) const {
    if (!plan_) detail::throw_no_loaded_bundle(name());
    return plan_->predict_labels(text);
}

std::optional<std::filesystem::path> TokenizeProcessor::bundle_path() const {
    if (!plan_) return std::nullopt;
    return plan_->bundle().path();
}

}  // namespace quorvel
