#pragma once
// Tensor names the part-of-speech tagger and the parser share, required in their bundles' order: the
// character model with attention, and the highway LSTM layers. A missing one fails through the model's
// own weight lookup, which names it.

#include <cstdint>
#include <string>

#include "bundle/tensor_view.hpp"

namespace quorvel::detail {

// prefix + index + suffix, the index in plain decimal.
inline std::string numbered(const std::string& prefix, std::size_t index, const std::string& suffix) {
    return prefix + std::to_string(index) + suffix;
}

template <class Weights>
void require_char_model(const Weights& weights) {
    for (const char* name : {"charmodel.char_emb.weight", "charmodel.char_attn.weight", "charmodel.charlstm_h_init",
                             "charmodel.charlstm_c_init", "charmodel.charlstm.lstm.weight_ih_l0",
                             "charmodel.charlstm.lstm.weight_hh_l0", "charmodel.charlstm.lstm.bias_ih_l0",
                             "charmodel.charlstm.lstm.bias_hh_l0", "trans_char.weight"}) {
        weights.weight(name);
    }
}

// Per layer: the eight LSTM weights, then the highway and the gate weight and bias (`prefix` "taggerlstm"
// or "parserlstm").
template <class Weights>
void require_highway_layers(const Weights& weights, const std::string& prefix, std::int64_t layers) {
    for (std::int64_t i = 0; i < layers; ++i) {
        const std::string layer = std::to_string(i);
        for (const std::string& name : lstm_weight_names(prefix + ".lstm." + layer + ".lstm.", 1, true)) {
            weights.weight(name);
        }
        for (const char* part : {".highway.", ".gate."}) {
            weights.weight(prefix + part + layer + ".weight");
            weights.weight(prefix + part + layer + ".bias");
        }
    }
}

}  // namespace quorvel::detail
