#include "quorvel/pipeline.hpp"

namespace quorvel {

// The dependency parser is not part of the engine yet: this stage has no bundle-loading constructor and
// exists only unloaded.

DepparseProcessor::DepparseProcessor() : PlanStage("depparse") {}

Document DepparseProcessor::process(Document document) const { return Processor::process(std::move(document)); }

std::vector<Document> DepparseProcessor::process_bulk(std::vector<Document> documents) const {
    return Processor::process_bulk(std::move(documents));
}

}  // namespace quorvel
