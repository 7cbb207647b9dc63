/*
 * Loads the optional encoders the taggers read and builds the per-word character vectors. The
 * encoders are loaded from the configuration's charlm and transformer flags. The character path is
 * declared first, then applied: each word's characters go through the character model, and its
 * output is projected.
 */
#include "models/taggers/tagger_network.hpp"

#include <utility>

namespace quorvel::detail {

bool read_tagger_encoders(ModelEncoders& encoders, const std::shared_ptr<ModelBundle>& bundle, const JsonValue& assets,
                          bool charlm, bool transformer) {
    // Stays true when no language model is requested.
    bool directions = true;
    if (charlm) {
        const JsonValue& models = assets.at("charlm", "assets");
        directions = encoders.load_forward(bundle, "charmodel_forward.", models.at("forward", "assets.charlm"));
        // load_backward is called before the && test, so the backward model is loaded even when
        // the forward one reported a wrong direction.
        directions = encoders.load_backward(bundle, "charmodel_backward.", models.at("backward", "assets.charlm")) &&
                     directions;
    }
    if (transformer) encoders.load_transformer(bundle, assets.at("transformer", "assets"));
    return directions;
}

void TaggerCharacters::declare(nn::TensorDeclaration& tensors, nn::Dim rows, std::int64_t embedding,
                               std::int64_t hidden, std::int64_t transformed) {
    nn::LstmConfig config;
    config.input_size = embedding;
    config.hidden_size = hidden;
    config.bidirectional = false;
    characters_.declare(tensors, "charmodel.", config, nn::CharWordEmbedding::Readout::attention, std::move(rows));
    // Declared without a bias, mapping the LSTM's hidden width to the transformed width.
    transform_.declare(tensors, "trans_char.", transformed, hidden, false);
}

at::Tensor TaggerCharacters::operator()(const std::vector<std::int64_t>& ids,
                                        const std::vector<std::int64_t>& lengths) const {
    // The character model gives one vector per word, and the projection runs over all of them at
    // once.
    return transform_(characters_(ids, lengths));
}

}  // namespace quorvel::detail
