#pragma once
// The optional encoders a model reads beside its own network, built from the model's own bundle: a forward
// and a backward character language model, each under its own tensor prefix with its own assets, and a
// transformer. Each model words a language model of the wrong direction in its own terms.

#include <cstdint>
#include <memory>
#include <string>

#include "bundle/model_assets.hpp"
#include "encoders/native_charlm.hpp"
#include "encoders/native_transformer.hpp"
#include "quorvel/bundle.hpp"

namespace quorvel::detail {

struct ModelEncoders {
    std::unique_ptr<NativeCharLM> forward;
    std::unique_ptr<NativeCharLM> backward;
    std::unique_ptr<NativeTransformer> transformer;

    // Each builds its language model and tells whether it reads in its slot's direction.
    bool load_forward(const std::shared_ptr<ModelBundle>& bundle, const std::string& prefix, const JsonValue& assets) {
        forward = std::make_unique<NativeCharLM>(bundle, prefix, assets);
        return forward->is_forward();
    }
    bool load_backward(const std::shared_ptr<ModelBundle>& bundle, const std::string& prefix, const JsonValue& assets) {
        backward = std::make_unique<NativeCharLM>(bundle, prefix, assets);
        return !backward->is_forward();
    }
    void load_transformer(const std::shared_ptr<ModelBundle>& bundle, const JsonValue& assets) {
        transformer = std::make_unique<NativeTransformer>(bundle, assets);
    }

    // Whether the encoders' widths are sizes a configuration could give, so that input widths summed from
    // them cannot overflow.
    bool widths_fit() const {
        const auto fits = [](const auto& model) {
            return !model || (model->hidden_size() >= 0 && model->hidden_size() <= kMaxConfigSize);
        };
        return fits(forward) && fits(backward) && fits(transformer);
    }
    std::int64_t charlm_width() const {
        return (forward ? forward->hidden_size() : 0) + (backward ? backward->hidden_size() : 0);
    }
    std::int64_t transformer_width() const { return transformer ? transformer->hidden_size() : 0; }
};

}  // namespace quorvel::detail
