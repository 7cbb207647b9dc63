#pragma once
// One vector per word from its characters: a character LSTM runs over every word of a list in one packed
// batch (each word its own sequence), read out in one of two ways:
// - attention: a one-layer unidirectional LSTM whose outputs are summed, each weighted by
//   sigmoid(attention(output)) (no bias): [hidden];
// - final states: the last layer's final forward and backward hidden states, concatenated: [2 * hidden].
// The learned initial states are used for every word; LibTorch does not check their shape, so building
// the model does. Each word is its own sequence of a padded batch, which the LSTM runs by lengths, so
// padding is never run or read out.

#include <ATen/core/Tensor.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nn/embedding.hpp"
#include "nn/linear.hpp"
#include "nn/lstm.hpp"

namespace quorvel::nn {

class CharWordEmbedding {
public:
    enum class Readout { attention, final_states };

    CharWordEmbedding() = default;
    // `hidden0` and `cell0` are [layers * directions, 1, hidden]; `attention` is used by the attention readout.
    CharWordEmbedding(Embedding characters, Lstm lstm, at::Tensor hidden0, at::Tensor cell0, Readout readout,
                      Linear attention = {});

    // The model under `prefix` ("charmodel." reads "charmodel.char_emb.weight", "charmodel.charlstm.lstm.*",
    // "charmodel.charlstm_h_init", "charmodel.charlstm_c_init" and, for the attention readout,
    // "charmodel.char_attn.weight"): `rows` character embeddings of the LSTM's input width
    // (`config.input_size`, or any width the LSTM's input weights share when 0).
    void declare(TensorDeclaration& tensors, const std::string& prefix, const LstmConfig& config, Readout readout,
                 Dim rows);

    // The characters of every word one after another in `ids`, word w's count in `lengths[w]` (each at
    // least 1): [words, width], in word order.
    at::Tensor operator()(const std::vector<std::int64_t>& ids, const std::vector<std::int64_t>& lengths) const;

    bool defined() const noexcept { return lstm_.defined(); }
    std::int64_t width() const noexcept;

private:
    // `count` words, word w's `lengths[w]` character ids at `ids[w]`: [count, width].
    at::Tensor group(const std::int64_t* const* ids, const std::int64_t* lengths, std::int64_t count) const;

    Embedding characters_;
    Lstm lstm_;
    at::Tensor hidden0_;
    at::Tensor cell0_;
    Readout readout_ = Readout::attention;
    Linear attention_;
};

}  // namespace quorvel::nn
