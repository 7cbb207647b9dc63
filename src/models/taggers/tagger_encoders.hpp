#pragma once
// The optional encoders of the taggers and the parser, built from their own bundle: a forward and a
// backward character language model (assets.charlm.forward and .backward, tensors under
// "charmodel_forward." and "charmodel_backward.") and a transformer (assets.transformer).

#include <cstdint>
#include <memory>
#include <string>

#include "bundle/model_assets.hpp"
#include "encoders/native_charlm.hpp"
#include "encoders/native_transformer.hpp"
#include "quorvel/bundle.hpp"

namespace quorvel::detail {

struct TaggerEncoders {
    std::unique_ptr<NativeCharLM> forward;
    std::unique_ptr<NativeCharLM> backward;
    std::unique_ptr<NativeTransformer> transformer;

    // Both language models, each in its own slot, else Error(direction_message).
    template <class Error>
    void build_charlms(const std::shared_ptr<ModelBundle>& bundle, const JsonValue& assets,
                       const char* direction_message) {
        const JsonValue& charlm = assets.at("charlm", "assets");
        forward = std::make_unique<NativeCharLM>(bundle, "charmodel_forward.", charlm.at("forward", "assets.charlm"));
        backward = std::make_unique<NativeCharLM>(bundle, "charmodel_backward.", charlm.at("backward", "assets.charlm"));
        if (!forward->is_forward() || backward->is_forward()) throw Error(direction_message);
    }

    void build_transformer(const std::shared_ptr<ModelBundle>& bundle, const JsonValue& assets) {
        transformer = std::make_unique<NativeTransformer>(bundle, assets.at("transformer", "assets"));
    }

    // Whether the encoders' widths are sizes a configuration could give, so that input widths summed from
    // them cannot overflow.
    bool widths_fit() const {
        const auto fits = [](std::int64_t width) { return width >= 0 && width <= kMaxConfigSize; };
        return (!forward || (fits(forward->hidden_size()) && fits(backward->hidden_size()))) &&
               (!transformer || fits(transformer->hidden_size()));
    }
    std::int64_t charlm_width() const { return forward ? forward->hidden_size() + backward->hidden_size() : 0; }
    std::int64_t transformer_width() const { return transformer ? transformer->hidden_size() : 0; }
};

}  // namespace quorvel::detail
