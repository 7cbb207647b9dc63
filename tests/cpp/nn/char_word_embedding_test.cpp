// The character word embedding: words packed together give what each word gives alone, for both readouts,
// and states or embeddings of the wrong shape are refused.

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>
#include <gtest/gtest.h>

#include "layer_weights.hpp"
#include "nn/char_word_embedding.hpp"
#include "support/expect_error.hpp"

namespace {

using layer_test::ShapeError;
using layer_test::Weights;
using quorvel::nn::CharWordEmbedding;
using quorvel::nn::Dim;
using quorvel::nn::LstmConfig;
using Readout = CharWordEmbedding::Readout;

// Builds the weights a one-group model under "m." reads: a table of 12 character ids, 4 wide,
// feeding an LSTM of hidden width 5, plus one initial state row per layer and direction and a 1 x
// 5 attention row.
Weights char_weights(std::int64_t layers, bool bidirectional) {
    Weights w;
    w.set("m.char_emb.weight", {12, 4}, 1.0);
    w.lstm("m.charlstm.lstm.", 4, 5, layers, bidirectional);
    // One state per layer and direction: 2 bidirectional layers give 2 * 2 = 4 rows, 1 one-way
    // layer gives 1.
    const std::int64_t states = layers * (bidirectional ? 2 : 1);
    w.set("m.charlstm_h_init", {states, 1, 5});
    w.set("m.charlstm_c_init", {states, 1, 5});
    w.set("m.char_attn.weight", {1, 5});
    return w;
}

// Hidden width 5 must match the width `char_weights` gives the LSTM and its initial states.
LstmConfig config(std::int64_t layers, bool bidirectional) {
    LstmConfig c;
    c.hidden_size = 5;
    c.layers = layers;
    c.bidirectional = bidirectional;
    return c;
}

TEST(NnCharWordEmbedding, PackedWordsEqualEachWordAlone) {
    c10::InferenceMode guard;
    at::manual_seed(11);
    struct Case {
        const char* name;
        Readout readout;
        std::int64_t layers;
        bool bidirectional;
    };
    // Each readout is paired with a different stack, one-way single layer against two
    // bidirectional layers, so each readout is checked on only one of them.
    const Case cases[] = {{"attention", Readout::attention, 1, false}, {"final states", Readout::final_states, 2, true}};
    // Lengths out of order, with ties and a one-character word; then more words than run in one group,
    // with a few long ones among them.
    std::vector<std::int64_t> many;
    // Most words get 1 to 13 characters (word 0 gets 1, word 1 gets 6); words 5, 102, 199 and so
    // on get 40, eight of them among 700.
    for (std::int64_t w = 0; w < 700; ++w) many.push_back(w % 97 == 5 ? 40 : 1 + (w * 5) % 13);
    const std::vector<std::vector<std::int64_t>> length_lists = {{3, 1, 6, 3, 2}, many};
    for (const std::vector<std::int64_t>& lengths : length_lists) {
        std::vector<std::int64_t> ids;
        for (std::int64_t n : lengths) {
            // Ids run over a global character position, (position * 7 + 3) % 12, so each stays
            // within the table's 12 rows and words of equal length still differ.
            for (std::int64_t k = 0; k < n; ++k) ids.push_back((static_cast<std::int64_t>(ids.size()) * 7 + 3) % 12);
        }
        const auto words = static_cast<std::int64_t>(lengths.size());
        for (const Case& c : cases) {
            const Weights w = char_weights(c.layers, c.bidirectional);
            const CharWordEmbedding model =
                layer_test::declared<CharWordEmbedding>(w, "bad: ", "m.", config(c.layers, c.bidirectional), c.readout, Dim::any());
            const at::Tensor together = model(ids, lengths);
            ASSERT_EQ(together.sizes(), (std::vector<std::int64_t>{words, model.width()})) << c.name;
            // Start of the current word within the flat `ids`, advanced by each word's length.
            std::size_t next = 0;
            for (std::size_t word = 0; word < lengths.size(); ++word) {
                const std::vector<std::int64_t> own(ids.begin() + static_cast<std::ptrdiff_t>(next),
                                                    ids.begin() + static_cast<std::ptrdiff_t>(next + lengths[word]));
                next += static_cast<std::size_t>(lengths[word]);
                // Rows are compared within rounding only, since the packed run and the lone word
                // may be computed in different groupings.
                ASSERT_TRUE(at::allclose(together[static_cast<std::int64_t>(word)], model(own, {lengths[word]})[0],
                                         1e-5, 1e-6))
                    << c.name << " word " << word << " of " << words;
            }
        }
    }
}

TEST(NnCharWordEmbedding, AttentionReadoutIsTheWeightedSumOfOutputs) {
    c10::InferenceMode guard;
    at::manual_seed(5);
    const Weights w = char_weights(1, false);
    const CharWordEmbedding model = layer_test::declared<CharWordEmbedding>(w, "bad: ", "m.", config(1, false), Readout::attention, Dim::any());
    const std::vector<std::int64_t> ids = {2, 9, 4};
    // Reference path: embed the word, add a batch of one, run one forward, batch-first layer from
    // the stored initial states, then weight each step's output by the sigmoid of its bias-free
    // attention score and sum over steps.
    const at::Tensor e = at::embedding(w.weight("m.char_emb.weight"), at::tensor(ids, at::kLong)).unsqueeze(0);
    std::vector<at::Tensor> params;
    for (const auto& name : quorvel::detail::lstm_weight_names("m.charlstm.lstm.", 1, false)) params.push_back(w.weight(name));
    const at::Tensor out = std::get<0>(at::lstm(e, {w.weight("m.charlstm_h_init"), w.weight("m.charlstm_c_init")}, params,
                                                true, 1, 0.0, false, false, true));
    const at::Tensor expected = (out * at::sigmoid(at::linear(out, w.weight("m.char_attn.weight")))).sum(1);
    EXPECT_TRUE(at::allclose(model(ids, {3}), expected, 1e-5, 1e-6));
}

TEST(NnCharWordEmbedding, RefusesStatesAndEmbeddingsOfTheWrongShape) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> shape;
    };
    // Each case breaks one fit: hidden width 4 instead of 5, two states for a single one-way
    // layer, and a table 3 wide where the LSTM takes 4.
    const Case cases[] = {{"m.charlstm_h_init", {1, 1, 4}}, {"m.charlstm_c_init", {2, 1, 5}}, {"m.char_emb.weight", {12, 3}}};
    for (const Case& c : cases) {
        Weights w = char_weights(1, false);
        // Only the named tensor is replaced, so the refusal must name it, after the "bad: " prefix
        // passed to `declared`.
        w.tensors[c.name] = at::zeros(c.shape);
        quorvel::testing::expect_error<ShapeError>(
            [&] { layer_test::declared<CharWordEmbedding>(w, "bad: ", "m.", config(1, false), Readout::attention, Dim::any()); },
            std::string("bad: '") + c.name + "'");
    }
}

}  // namespace
