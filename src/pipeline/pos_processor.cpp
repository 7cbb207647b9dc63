#include "quorvel/pipeline.hpp"

#include <utility>

#include "pipeline/stage_support.hpp"

namespace quorvel {

// The part-of-speech tagger is not part of the engine yet: this stage has no
// bundle-loading constructor and never holds a plan. It exists only unloaded
// and fails as every unloaded stage does.

POSProcessor::POSProcessor() : Processor(make_processor_spec("pos", {"tokenize"}, "ud")) {}

bool POSProcessor::implemented() const { return plan_ != nullptr; }

Document POSProcessor::process(Document document) const {
    return Processor::process(std::move(document));
}

std::vector<Document> POSProcessor::process_bulk(std::vector<Document> documents) const {
    return Processor::process_bulk(std::move(documents));
}

std::optional<std::filesystem::path> POSProcessor::bundle_path() const { return std::nullopt; }

}  // namespace quorvel
