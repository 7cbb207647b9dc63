#include "quorvel/pipeline.hpp"

namespace quorvel {

// Morphological segmentation is not part of the engine yet: this stage has no bundle-loading constructor and
// exists only unloaded.

MorphSegProcessor::MorphSegProcessor() : PlanStage("morphseg") {}

Document MorphSegProcessor::process(Document document) const { return Processor::process(std::move(document)); }

std::vector<Document> MorphSegProcessor::process_bulk(std::vector<Document> documents) const {
    return Processor::process_bulk(std::move(documents));
}

std::vector<std::string> MorphSegProcessor::segment(const std::string& /*word*/) const {
    detail::throw_no_loaded_bundle(name());
}

std::vector<std::vector<std::string>> MorphSegProcessor::segment_many(const std::vector<std::string>& /*words*/) const {
    detail::throw_no_loaded_bundle(name());
}

}  // namespace quorvel
