#pragma once
// The state of one loaded coreference model.

#include <filesystem>
#include <memory>

#include "models/structure/coref_network.hpp"
#include "quorvel/models.hpp"

namespace quorvel {

struct CorefPlan::Impl {
    // Opens the bundle and checks configuration, transformer, tokenizer ids and tensors once.
    Impl(std::filesystem::path path, bool verify_checksums);

    std::shared_ptr<ModelBundle> bundle;
    detail::CorefNetworkConfig network_config;
    detail::CorefNetwork network;  // tensor views, transformer, its window ids and layers
};

}  // namespace quorvel
