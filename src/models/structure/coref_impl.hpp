#pragma once
// The state of one loaded coreference model.

#include <filesystem>
#include <memory>

#include "models/structure/coref_network.hpp"
#include "models/structure/coref_windows.hpp"
#include "quorvel/models.hpp"

namespace quorvel {

struct CorefPlan::Impl {
    // Opens the bundle and checks configuration, transformer, tokenizer ids and tensors once.
    Impl(std::filesystem::path path, bool verify_checksums);

    std::shared_ptr<ModelBundle> bundle;
    detail::CorefNetwork network;  // tensor views, transformer and layers
    detail::CorefTokenMap tokenizer_map_ids;
    detail::CorefConfig config;
};

}  // namespace quorvel
