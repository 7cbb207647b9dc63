/*
 * Defines the shared [[noreturn]] thrower that stages call when asked to work without a loaded
 * bundle.
 */
#include "pipeline/stage_support.hpp"

#include "quorvel/pipeline.hpp"

namespace quorvel::detail {

void throw_no_loaded_bundle(const std::string& name) {
    throw ProcessorNotImplementedError("the '" + name + "' processor has no loaded model bundle");
}

}  // namespace quorvel::detail
