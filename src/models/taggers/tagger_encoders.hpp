#pragma once
// The optional encoders of the taggers and the parser, from their own bundle: a forward and a backward
// character language model (assets.charlm.forward and .backward, tensors under "charmodel_forward." and
// "charmodel_backward.") and a transformer (assets.transformer).

#include <memory>

#include "encoders/model_encoders.hpp"

namespace quorvel::detail {

// Loads what the configuration asks for; false when a language model reads against its slot's direction.
inline bool load_tagger_encoders(ModelEncoders& encoders, const std::shared_ptr<ModelBundle>& bundle,
                                 const JsonValue& assets, bool charlm, bool transformer) {
    bool directions = true;
    if (charlm) {
        const JsonValue& models = assets.at("charlm", "assets");
        directions = encoders.load_forward(bundle, "charmodel_forward.", models.at("forward", "assets.charlm"));
        directions = encoders.load_backward(bundle, "charmodel_backward.", models.at("backward", "assets.charlm")) &&
                     directions;
    }
    if (transformer) encoders.load_transformer(bundle, assets.at("transformer", "assets"));
    return directions;
}

}  // namespace quorvel::detail
