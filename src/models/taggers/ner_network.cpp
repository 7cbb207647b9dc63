/*
 * Builds and runs the entity tagger's network. The constructor first loads the charLM and
 * transformer encoders and works out the tagger's input width. It then declares every tensor with
 * its expected shape on one TensorDeclaration. load checks them all and runs the deferred step
 * that turns the held Parts into layers, keeping only what the decoded column needs. scores
 * concatenates per-token word, transformer and character features, then runs the optional input
 * transformation, the tagger LSTM and the classifier chain up to the decoded column. It copies the
 * emissions and transitions out as float vectors. All state sits behind a unique_ptr, so the
 * network is move-only.
 */
#include "models/taggers/ner_network.hpp"

#include <ATen/ATen.h>

#include <string>

#include "bundle/tensor_view.hpp"
#include "models/taggers/tagger_network.hpp"
#include "nn/char_word_embedding.hpp"
#include "nn/embedding.hpp"
#include "nn/inference_guard.hpp"
#include "nn/linear.hpp"
#include "nn/lstm.hpp"
#include "quorvel/models.hpp"

namespace quorvel::detail {
namespace {

using Weights = WeightTable<NERModelError>;
using nn::Dim;

// Names the tensor kind in the declaration's messages and in the weight table's message for a
// missing tensor.
const nn::TensorWording kWording = nn::TensorWording::of_kind("NER");
constexpr std::string_view kEmbeddings = "NER embedding dimensions disagree with bundled vocabularies";
constexpr std::string_view kCharacters = "NER character embedding dimensions disagree with its vocabulary";
constexpr std::string_view kInput = "NER tagger input size disagrees with its embedding profile";
constexpr std::string_view kClassifiers = "NER classifier dimensions disagree with tag vocabulary";

}  // namespace

// Owns everything a loaded network reads; NERNetwork holds it through a unique_ptr, so the header
// needs no tensor types.
struct NERNetwork::State {
    State(std::shared_ptr<ModelBundle> opened, const NERNetworkConfig& network_config)
        : bundle(std::move(opened)), config(network_config) {}

    std::shared_ptr<ModelBundle> bundle;
    NERNetworkConfig config;
    ModelEncoders encoders;
    nn::Embedding word_embedding;
    nn::Embedding delta_embedding;
    nn::CharWordEmbedding characters;
    nn::Linear input_transform;
    nn::Lstm tagger;
    at::Tensor tagger_h0;
    at::Tensor tagger_c0;
    std::vector<nn::Linear> classifiers;  // columns 0 .. predict_tagset
    at::Tensor transitions;               // of the decoded column

    // What the character model, the input transformation and the classifiers are built from once every
    // tensor is checked: the profile names its own checks on the biases and the character table's width,
    // which the shared layers' declarations leave to the generic message.
    struct Parts {
        nn::Embedding char_table;
        nn::Lstm char_lstm;
        at::Tensor char_h0;
        at::Tensor char_c0;
        at::Tensor transform_weight;
        at::Tensor transform_bias;
        std::vector<at::Tensor> classifier_weights;  // one per column
        std::vector<at::Tensor> classifier_biases;
        std::vector<at::Tensor> column_transitions;
    };
    Parts parts;

    // Every tensor the network reads, declared once; the layers get their views when all are checked.
    void declare(nn::TensorDeclaration& tensors, std::int64_t input_size);
};

// Defaulted here, where State is complete, since unique_ptr's deleter needs the full type.
NERNetwork::NERNetwork() = default;
NERNetwork::NERNetwork(NERNetwork&&) noexcept = default;
NERNetwork& NERNetwork::operator=(NERNetwork&&) noexcept = default;
NERNetwork::~NERNetwork() = default;

NERNetwork::NERNetwork(std::shared_ptr<ModelBundle> bundle, const NERNetworkConfig& config, const JsonValue& assets)
    : state_(std::make_unique<State>(std::move(bundle), config)) {
    State& s = *state_;
    // Every tensor is viewed before any encoder reads one, so a dtype no view takes is the network's to refuse.
    const Weights weights(*s.bundle, kWording.missing);
    // The encoders are loaded before the input width is computed, because that width includes
    // theirs.
    load_tagger_encoders<NERModelError>(s.encoders, s.bundle, assets, config.charlm, config.has_transformer,
                                        "NER charLM directions disagree with their asset slots", kInput);
    // Same parts in the same order as scores concatenates them. For example, word_emb_dim 100 and
    // char_hidden_dim 100 without a charLM give 100 + 200 plus the transformer's width.
    const std::int64_t input_size = config.word_emb_dim + s.encoders.transformer_width() +
                                    (config.charlm ? s.encoders.charlm_width() : 2 * config.char_hidden_dim);
    nn::TensorDeclaration tensors(weights.weights(), kWording);
    s.declare(tensors, input_size);
    // Shapes are checked here and the deferred layer building runs here; before this call the
    // layers hold no tensors.
    tensors.load();
}

void NERNetwork::State::declare(nn::TensorDeclaration& tensors, std::int64_t input_size) {
    const NERNetworkConfig& c = config;
    auto count = [](std::size_t n) { return static_cast<std::int64_t>(n); };
    // Both word tables share word_emb_dim because scores adds their rows together.
    word_embedding.declare(tensors, "word_emb.weight", Dim(count(c.word_vocab), kEmbeddings),
                           Dim(c.word_emb_dim, kEmbeddings));
    delta_embedding.declare(tensors, "delta_emb.weight", Dim(count(c.delta_vocab), kEmbeddings),
                            Dim(c.word_emb_dim, kEmbeddings));
    // [2 * layers, 1, H]: each layer's forward and reverse initial states.
    tensors.tensor("taggerlstm_h_init", {2 * c.num_layers, 1, c.hidden_dim}, tagger_h0);
    tensors.tensor("taggerlstm_c_init", {2 * c.num_layers, 1, c.hidden_dim}, tagger_c0);
    if (!c.charlm) {
        parts.char_table.declare(tensors, "charmodel.char_emb.weight", Dim(count(c.char_vocab), kCharacters),
                                 Dim(c.char_emb_dim, kCharacters));
        // Two states per layer, as for the tagger, since the character LSTM runs in both
        // directions.
        const std::int64_t states = 2 * c.char_num_layers;
        tensors.tensor("charmodel.charlstm_h_init", {states, 1, c.char_hidden_dim}, parts.char_h0);
        tensors.tensor("charmodel.charlstm_c_init", {states, 1, c.char_hidden_dim}, parts.char_c0);
        nn::LstmConfig char_config;
        char_config.input_size = c.char_emb_dim;
        char_config.hidden_size = c.char_hidden_dim;
        char_config.layers = c.char_num_layers;
        parts.char_lstm.declare(tensors, "charmodel.charlstm.lstm.", char_config);
    }
    nn::LstmConfig tagger_config;
    tagger_config.input_size = input_size;
    tagger_config.hidden_size = c.hidden_dim;
    tagger_config.layers = c.num_layers;
    tagger.declare(tensors, "taggerlstm.lstm.", tagger_config, kInput);
    // The input transformation is square, so it keeps the width the tagger LSTM was declared with.
    if (c.input_transform) {
        tensors.tensor("input_transform.weight", {Dim(input_size, kInput), Dim(input_size, kInput)},
                       parts.transform_weight);
        tensors.tensor("input_transform.bias", {Dim(input_size, kInput)}, parts.transform_bias);
    }
    // Each classifier reads the tagger's output, and in a chain also the scores of the column before it.
    const std::size_t columns = c.column_sizes.size();
    parts.classifier_weights.assign(columns, at::Tensor());
    parts.classifier_biases.assign(columns, at::Tensor());
    parts.column_transitions.assign(columns, at::Tensor());
    for (std::size_t k = 0; k < columns; ++k) {
        const std::int64_t tags = count(c.column_sizes[k]);
        // For example, hidden_dim 256 with connect_output_layers: column 0 reads 512 inputs, and
        // column 1, after a 9-tag column 0, reads 521.
        const std::int64_t width =
            2 * c.hidden_dim + (c.connect_output_layers && k > 0 ? count(c.column_sizes[k - 1]) : 0);
        tensors.tensor(numbered("tag_clfs.", k, ".weight"), {Dim(tags, kClassifiers), width},
                       parts.classifier_weights[k]);
        tensors.tensor(numbered("tag_clfs.", k, ".bias"), {Dim(tags, kClassifiers)}, parts.classifier_biases[k]);
        tensors.tensor(numbered("crits.", k, "._transitions"), {Dim(tags, kClassifiers), Dim(tags, kClassifiers)},
                       parts.column_transitions[k]);
    }
    // Runs after the character LSTM has prepared its kernels.
    tensors.then([this] {
        if (!config.charlm) {
            characters = nn::CharWordEmbedding(std::move(parts.char_table), std::move(parts.char_lstm), parts.char_h0,
                                               parts.char_c0, nn::CharWordEmbedding::Readout::final_states);
        }
        if (config.input_transform) input_transform = nn::Linear(parts.transform_weight, parts.transform_bias);
        // Only columns 0 to predict_tagset get classifiers, as later columns never feed the
        // decoded one, though their tensors were still declared and checked. The plan checks
        // predict_tagset against the column count before the network is built.
        const auto decoded = static_cast<std::size_t>(config.predict_tagset);
        for (std::size_t k = 0; k <= decoded; ++k) {
            classifiers.emplace_back(parts.classifier_weights[k], parts.classifier_biases[k]);
        }
        transitions = parts.column_transitions[decoded];
        // Resetting Parts drops the remaining held tensors, including the later columns' views,
        // once the layers own what they need.
        parts = Parts();
    });
}

// The sentence must hold at least one token; the plan returns early on empty input and never calls
// this.
NERScores NERNetwork::scores(const NERSentenceIds& sentence) const {
    nn::InferenceGuard guard;
    const State& s = *state_;
    std::vector<at::Tensor> parts;
    // Word and delta rows are summed, so a token's features start as one [tokens, word_emb_dim]
    // block.
    parts.push_back(s.word_embedding(sentence.word_ids) + s.delta_embedding(sentence.delta_ids));
    // The encoders compute in their own dtypes; the tagger in its weights'.
    const at::ScalarType dtype = parts.front().scalar_type();
    if (s.encoders.transformer) parts.push_back(s.encoders.transformer->encode(sentence.tokens, false).to(dtype));
    if (s.config.charlm) {
        parts.push_back(s.encoders.forward->encode(sentence.charlm_texts).to(dtype));
        parts.push_back(s.encoders.backward->encode(sentence.charlm_texts).to(dtype));
    } else {
        parts.push_back(s.characters(sentence.char_ids, sentence.char_lengths));
    }
    // Concatenated along the feature axis into [tokens, input_size], in the order the constructor
    // summed the widths.
    at::Tensor x = at::cat(parts, 1);
    if (s.config.input_transform) x = s.input_transform(x);
    // The LSTM runs as a batch of one, then the batch axis is dropped, giving [tokens, 2 *
    // hidden_dim].
    const at::Tensor h = s.tagger.run(x.unsqueeze(0), {}, s.tagger_h0, s.tagger_c0).output.squeeze(0);

    at::Tensor previous;
    // Each classifier up to the decoded column runs in turn; after the loop, previous holds the
    // decoded column's scores as [tokens, tags].
    for (std::size_t c = 0; c < s.classifiers.size(); ++c) {
        const at::Tensor input = s.config.connect_output_layers && c > 0 ? at::cat({h, previous}, 1) : h;
        previous = s.classifiers[c](input);
    }
    // Converted to 32-bit floats and made contiguous so the raw copies below read them row-major.
    const at::Tensor emissions = previous.to(at::kFloat).contiguous();
    const at::Tensor transitions = s.transitions.to(at::kFloat).contiguous();
    // size(1) is read only for a 2-D tensor, so it never sees another rank.
    const std::int64_t tags = emissions.dim() == 2 ? emissions.size(1) : 0;
    if (emissions.dim() != 2 || transitions.dim() != 2 || tags <= 0 || transitions.size(0) != tags ||
        transitions.size(1) != tags) {
        throw NERModelError("NER CRF tensors have incompatible dimensions");
    }
    NERScores scores;
    scores.tags = static_cast<std::size_t>(tags);
    // Copies tokens × tags floats; for example, 6 tokens and 9 tags give 54.
    scores.emissions.assign(emissions.data_ptr<float>(), emissions.data_ptr<float>() + emissions.numel());
    scores.transitions.assign(transitions.data_ptr<float>(), transitions.data_ptr<float>() + transitions.numel());
    return scores;
}

}  // namespace quorvel::detail
