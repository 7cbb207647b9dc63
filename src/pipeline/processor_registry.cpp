#include "quorvel/pipeline.hpp"

#include <utility>

namespace quorvel {

ProcessorSpec make_processor_spec(std::string name, std::vector<std::string> requirements,
                                  std::string module) {
    ProcessorSpec spec;
    spec.provides = {name};
    spec.name = std::move(name);
    spec.requirements = std::move(requirements);
    spec.module = std::move(module);
    return spec;
}

std::vector<ProcessorSpec> processor_specs() {
    std::vector<ProcessorSpec> specs;
    specs.reserve(11);
    specs.push_back(make_processor_spec("langid", {}, "extended"));
    specs.push_back(make_processor_spec("tokenize", {}, "ud"));
    specs.push_back(make_processor_spec("mwt", {"tokenize"}, "ud"));
    specs.push_back(make_processor_spec("pos", {"tokenize"}, "ud"));
    specs.push_back(make_processor_spec("lemma", {"tokenize"}, "ud"));
    specs.push_back(make_processor_spec("depparse", {"tokenize", "pos", "lemma"}, "ud"));
    specs.push_back(make_processor_spec("ner", {"tokenize"}, "extended"));
    specs.push_back(make_processor_spec("sentiment", {"tokenize"}, "extended"));
    specs.push_back(make_processor_spec("constituency", {"tokenize", "pos"}, "extended"));
    specs.push_back(make_processor_spec("coref", {"tokenize"}, "coref"));
    specs.push_back(make_processor_spec("morphseg", {"tokenize"}, "extended"));
    return specs;
}

}  // namespace quorvel
