#include "quorvel/pipeline.hpp"

#include <utility>

#include "pipeline/stage_support.hpp"

namespace quorvel {

// The dependency parser is not part of the engine yet: this stage has no
// bundle-loading constructor and never holds a plan. It exists only unloaded
// and fails as every unloaded stage does.

DepparseProcessor::DepparseProcessor()
    : Processor(make_processor_spec("depparse", {"tokenize", "pos", "lemma"}, "ud")) {}

bool DepparseProcessor::implemented() const { return plan_ != nullptr; }

Document DepparseProcessor::process(Document document) const {
    return Processor::process(std::move(document));
}

std::vector<Document> DepparseProcessor::process_bulk(std::vector<Document> documents) const {
    return Processor::process_bulk(std::move(documents));
}

std::optional<std::filesystem::path> DepparseProcessor::bundle_path() const { return std::nullopt; }

}  // namespace quorvel
