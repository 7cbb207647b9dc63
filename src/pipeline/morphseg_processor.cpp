#include "quorvel/pipeline.hpp"

#include <utility>

#include "pipeline/stage_support.hpp"

namespace quorvel {

// The morphological segmenter is not part of the engine yet: this stage has no
// bundle-loading constructor and never holds a plan. It exists only unloaded
// and fails as every unloaded stage does.

MorphSegProcessor::MorphSegProcessor()
    : Processor(make_processor_spec("morphseg", {"tokenize"}, "extended")) {}

bool MorphSegProcessor::implemented() const { return plan_ != nullptr; }

Document MorphSegProcessor::process(Document document) const {
    return Processor::process(std::move(document));
}

std::vector<Document> MorphSegProcessor::process_bulk(std::vector<Document> documents) const {
    return Processor::process_bulk(std::move(documents));
}

std::vector<std::string> MorphSegProcessor::segment(const std::string& /*word*/) const {
    detail::throw_no_loaded_bundle(name());
}

std::vector<std::vector<std::string>> MorphSegProcessor::segment_many(
    const std::vector<std::string>& /*words*/) const {
    detail::throw_no_loaded_bundle(name());
}

std::optional<std::filesystem::path> MorphSegProcessor::bundle_path() const { return std::nullopt; }

}  // namespace quorvel
