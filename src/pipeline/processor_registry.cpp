/*
 * Produces the eleven ProcessorSpec rows in a fixed registry order. Each row names a processor,
 * the processors it requires and its module.
 */
#include "quorvel/pipeline.hpp"

#include <utility>

namespace quorvel {

// Each spec provides exactly its own name. provides is set before name is moved from, because
// after the move name would no longer hold the value.
ProcessorSpec make_processor_spec(std::string name, std::vector<std::string> requirements,
                                  std::string module) {
    ProcessorSpec row;
    row.provides = {name};
    row.name = std::move(name);
    row.requirements = std::move(requirements);
    row.module = std::move(module);
    return row;
}

std::vector<ProcessorSpec> processor_specs() {
    std::vector<ProcessorSpec> registry;
    // Capacity matches the eleven push_back calls below.
    registry.reserve(11);
    registry.push_back(make_processor_spec("langid", {}, "extended"));
    registry.push_back(make_processor_spec("tokenize", {}, "ud"));
    registry.push_back(make_processor_spec("mwt", {"tokenize"}, "ud"));
    registry.push_back(make_processor_spec("pos", {"tokenize"}, "ud"));
    registry.push_back(make_processor_spec("lemma", {"tokenize"}, "ud"));
    // depparse is the only row that needs three earlier stages: tokenize, pos and lemma.
    registry.push_back(make_processor_spec("depparse", {"tokenize", "pos", "lemma"}, "ud"));
    registry.push_back(make_processor_spec("ner", {"tokenize"}, "extended"));
    registry.push_back(make_processor_spec("sentiment", {"tokenize"}, "extended"));
    registry.push_back(make_processor_spec("constituency", {"tokenize", "pos"}, "extended"));
    registry.push_back(make_processor_spec("coref", {"tokenize"}, "coref"));
    registry.push_back(make_processor_spec("morphseg", {"tokenize"}, "extended"));
    return registry;
}

}  // namespace quorvel
