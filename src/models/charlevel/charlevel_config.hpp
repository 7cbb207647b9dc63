#pragma once
// The configuration reader language identification and segmentation share.

#include <cstdint>
#include <string>
#include <string_view>

#include "quorvel/bundle.hpp"

namespace quorvel::detail {

// A positive integer of assets.config: a missing key names the key and "assets.config", a value of another
// kind names "assets.config" alone, and a value below 1 throws Error("<model> config value must be
// positive: <key>").
template <class Error>
std::int64_t positive_config(const JsonValue& config, std::string_view key, std::string_view model) {
    const std::int64_t value = config.at(key, "assets.config").as_integer("assets.config");
    if (value <= 0) throw Error(std::string(model) + " config value must be positive: " + std::string(key));
    return value;
}

}  // namespace quorvel::detail
