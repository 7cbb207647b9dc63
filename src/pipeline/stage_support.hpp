#pragma once
// Shared by the stage implementations.

#include <string>

namespace quorvel::detail {

// ProcessorNotImplementedError "the '<name>' processor has no loaded model bundle".
[[noreturn]] void throw_no_loaded_bundle(const std::string& name);

}  // namespace quorvel::detail
