#pragma once
// What the networks of the part-of-speech tagger, the entity tagger and the parser share: the tensor names
// they number, their optional encoders from their own bundle, and the character model the part-of-speech
// tagger and the parser read when they have no character language models.

#include <ATen/core/Tensor.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "encoders/model_encoders.hpp"
#include "nn/char_word_embedding.hpp"
#include "nn/linear.hpp"
#include "nn/tensor_declaration.hpp"

namespace quorvel::detail {

// Tensor names numbered per column, component, feature or layer: prefix + index + suffix, the index in plain
// decimal from 0.
inline std::string numbered(const std::string& prefix, std::size_t index, const std::string& suffix) {
    return prefix + std::to_string(index) + suffix;
}

// Loads what the configuration asks for: a forward and a backward character language model (assets.charlm.forward
// and .backward, tensors under "charmodel_forward." and "charmodel_backward.") and a transformer
// (assets.transformer). False when a language model reads against its slot's direction.
bool read_tagger_encoders(ModelEncoders& encoders, const std::shared_ptr<ModelBundle>& bundle, const JsonValue& assets,
                          bool charlm, bool transformer);

// The same, refused with the model's own error: `directions` when a language model reads against its slot's
// direction, `width` when an encoder reports a width no configuration could give (no input is that wide).
template <class Error>
void load_tagger_encoders(ModelEncoders& encoders, const std::shared_ptr<ModelBundle>& bundle, const JsonValue& assets,
                          bool charlm, bool transformer, const char* directions, std::string_view width) {
    if (!read_tagger_encoders(encoders, bundle, assets, charlm, transformer)) throw Error(directions);
    if (!encoders.widths_fit()) throw Error(std::string(width));
}

// One vector per word from its characters: a one-layer unidirectional character LSTM under "charmodel.", read
// out by attention, then projected without bias by "trans_char.".
class TaggerCharacters {
public:
    // `rows` characters embedded `embedding` wide, `hidden` LSTM units, `transformed` outputs per word.
    void declare(nn::TensorDeclaration& tensors, nn::Dim rows, std::int64_t embedding, std::int64_t hidden,
                 std::int64_t transformed);

    // The characters of every word one after another in `ids`, word w's count in `lengths[w]` (each at
    // least 1): [words, transformed], in word order.
    at::Tensor operator()(const std::vector<std::int64_t>& ids, const std::vector<std::int64_t>& lengths) const;

private:
    nn::CharWordEmbedding characters_;
    nn::Linear transform_;
};

}  // namespace quorvel::detail
