#pragma once
// The character language model of one direction that a sentence model reads: tensors under
// "forward_charlm." or "backward_charlm.", assets in the member "forward" or "backward" of assets.charlm.

#include <memory>
#include <string>
#include <string_view>

#include "encoders/native_charlm.hpp"

namespace quorvel::detail {

// A model that reads the other way fails with Error("<model> <direction> charLM has the wrong direction");
// the language model's own errors pass unchanged.
template <class Error>
std::unique_ptr<NativeCharLM> load_directed_charlm(const std::shared_ptr<ModelBundle>& bundle,
                                                   const JsonValue& charlm, bool forward, std::string_view model) {
    const std::string direction = forward ? "forward" : "backward";
    auto loaded = std::make_unique<NativeCharLM>(bundle, direction + "_charlm.", charlm.at(direction, "assets.charlm"));
    if (loaded->is_forward() != forward) {
        throw Error(std::string(model) + " " + direction + " charLM has the wrong direction");
    }
    return loaded;
}

}  // namespace quorvel::detail
