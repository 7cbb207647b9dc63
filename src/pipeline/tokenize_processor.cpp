#include "quorvel/pipeline.hpp"

#include <utility>

#include "pipeline/stage_support.hpp"

namespace quorvel {

// The tokenizer model is wired in here: the bundle-loading constructor builds the
// TokenizerPlan, and the overrides below forward to it when it is loaded. Until
// that plan is part of the engine the loading constructor refuses to make a stage
// rather than hand back one that looks loaded.

TokenizeProcessor::TokenizeProcessor() : Processor(make_processor_spec("tokenize", {}, "ud")) {}

TokenizeProcessor::TokenizeProcessor(std::filesystem::path /*model_path*/, bool /*verify_checksums*/)
    : Processor(make_processor_spec("tokenize", {}, "ud")) {
    throw ProcessorNotImplementedError(
        "the 'tokenize' processor is registered but native inference is not implemented");
}

bool TokenizeProcessor::implemented() const { return plan_ != nullptr; }

Document TokenizeProcessor::process(Document document) const {
    return Processor::process(std::move(document));
}

std::vector<Document> TokenizeProcessor::process_bulk(std::vector<Document> documents) const {
    return Processor::process_bulk(std::move(documents));
}

std::vector<std::int64_t> TokenizeProcessor::predict_labels(const std::string& /*text*/) const {
    detail::throw_no_loaded_bundle(name());
}

std::optional<std::filesystem::path> TokenizeProcessor::bundle_path() const { return std::nullopt; }

}  // namespace quorvel
