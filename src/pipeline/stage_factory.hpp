#pragma once
// How the pipeline makes its stages.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {
class Processor;
}

namespace quorvel::detail {

// True for the eleven registry names (exact bytes).
bool is_known_processor(const std::string& name);

// The stage of a known name for the bundle directory the model index gave.
// Models that are not part of the engine leave their stage unloaded.
std::shared_ptr<Processor> load_processor(const std::string& name, std::filesystem::path bundle_dir,
                                          bool verify_checksums,
                                          const std::vector<std::string>& lang_subset);

}  // namespace quorvel::detail
