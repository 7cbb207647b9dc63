#include "quorvel/pipeline.hpp"

namespace quorvel {

// The constituency parser is not part of the engine yet: this stage has no bundle-loading constructor and
// exists only unloaded.

ConstituencyProcessor::ConstituencyProcessor() : PlanStage("constituency") {}

Document ConstituencyProcessor::process(Document document) const { return Processor::process(std::move(document)); }

std::vector<Document> ConstituencyProcessor::process_bulk(std::vector<Document> documents) const {
    return Processor::process_bulk(std::move(documents));
}

bool ConstituencyProcessor::uses_xpos() const { detail::throw_no_loaded_bundle(name()); }

ConstituencyTree ConstituencyProcessor::parse(const std::vector<std::string>& /*words*/,
                                              const std::vector<std::string>& /*tags*/) const {
    detail::throw_no_loaded_bundle(name());
}

std::vector<ConstituencyTree> ConstituencyProcessor::parse_many(
    const std::vector<std::vector<std::string>>& /*sentences*/,
    const std::vector<std::vector<std::string>>& /*tags*/) const {
    detail::throw_no_loaded_bundle(name());
}

}  // namespace quorvel
