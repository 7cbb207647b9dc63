#pragma once
// The one table of processors: every registry row, stage ProcessorSpec, stage
// factory entry and loading rule is derived from it.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "quorvel/pipeline.hpp"

namespace quorvel::detail {

struct StageRow {
    std::string name;
    std::vector<std::string> requirements;
    std::string module;
    // What the module's processor_specs() reports, a fixed value per name.
    bool reported_implemented;
    std::shared_ptr<Processor> (*make_unloaded)();
    // The stage for the bundle directory the model index gave.
    std::shared_ptr<Processor> (*make_loaded)(std::filesystem::path bundle_dir, bool verify_checksums,
                                              const std::vector<std::string>& lang_subset);
};

// The eleven rows in registry order.
const std::vector<StageRow>& stage_rows();
// The row of an exact name, or null.
const StageRow* find_stage_row(std::string_view name);

// True for the eleven registry names (exact bytes).
inline bool is_known_processor(std::string_view name) { return find_stage_row(name) != nullptr; }

// The stage of a known name for the bundle directory the model index gave.
std::shared_ptr<Processor> load_processor(const std::string& name, std::filesystem::path bundle_dir,
                                          bool verify_checksums, const std::vector<std::string>& lang_subset);

}  // namespace quorvel::detail
