#include <memory>
#include <utility>

#include "pipeline/stage_factory.hpp"
#include "quorvel/pipeline.hpp"

namespace quorvel::detail {

// One line per model: a stage whose model is part of the engine is made by its
// bundle-loading constructor. The bundle of any other stage has been located
// through the index (so a bad index or package still fails the pipeline), but
// nothing can open it: that stage stays unloaded and fails when asked to work.
std::shared_ptr<Processor> load_processor(const std::string& name, std::filesystem::path bundle_dir,
                                          bool verify_checksums,
                                          const std::vector<std::string>& /*lang_subset*/) {
    if (name == "tokenize") {
        return std::make_shared<TokenizeProcessor>(std::move(bundle_dir), verify_checksums);
    }
    return make_processor(name);
}

}  // namespace quorvel::detail
