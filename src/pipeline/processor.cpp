#include "quorvel/pipeline.hpp"

#include <utility>

namespace quorvel {

Processor::Processor(ProcessorSpec processor_spec) : spec_(std::move(processor_spec)) {}

Processor::~Processor() = default;

bool Processor::implemented() const { return false; }

// The document moved in is released with the exception; other handles on its
// storage stay valid.
Document Processor::process(Document /*document*/) const {
    throw ProcessorNotImplementedError("the '" + spec_.name +
                                       "' processor is registered but native inference is not "
                                       "implemented");
}

std::vector<Document> Processor::process_bulk(std::vector<Document> documents) const {
    for (Document& document : documents) document = process(std::move(document));
    return documents;
}

void Processor::set_requirements(std::vector<std::string> requirements) {
    spec_.requirements = std::move(requirements);
}

}  // namespace quorvel
