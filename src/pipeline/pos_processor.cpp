#include "quorvel/pipeline.hpp"

namespace quorvel {

// The part-of-speech tagger is not part of the engine yet: this stage has no bundle-loading constructor and
// exists only unloaded.

POSProcessor::POSProcessor() : PlanStage("pos") {}

Document POSProcessor::process(Document document) const { return Processor::process(std::move(document)); }

std::vector<Document> POSProcessor::process_bulk(std::vector<Document> documents) const {
    return Processor::process_bulk(std::move(documents));
}

}  // namespace quorvel
