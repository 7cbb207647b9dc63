#include "models/structure/sentiment_network.hpp"

#include <ATen/ATen.h>

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "bundle/model_assets.hpp"
#include "bundle/tensor_view.hpp"
#include "encoders/native_transformer.hpp"
#include "encoders/model_encoders.hpp"
#include "nn/inference_guard.hpp"
#include "nn/linear.hpp"
#include "nn/lstm.hpp"
#include "nn/scratch_matrix.hpp"
#include "nn/tensor_declaration.hpp"
#include "models/structure/structure_tensors.hpp"
#include "quorvel/models.hpp"

namespace quorvel::detail {
namespace {

using Weights = WeightTable<SentimentModelError>;
using nn::Dim;

const nn::TensorWording kWording = nn::TensorWording::of_kind("sentiment");
constexpr std::string_view kPretrain = "sentiment pretrain embedding dimensions disagree with its vocabulary";
constexpr std::string_view kExtra = "sentiment extra embedding dimensions disagree with its vocabulary";
constexpr std::string_view kSummed = "summed sentiment embeddings have different widths";
constexpr std::string_view kForwardProjection = "sentiment forward charLM projection has an invalid input width";
constexpr std::string_view kBackwardProjection = "sentiment backward charLM projection has an invalid input width";
constexpr std::string_view kBilstmInput = "sentiment BiLSTM input width disagrees with its embedding profile";
constexpr const char* kBilstmShape = "sentiment BiLSTM tensor has the wrong shape: ";
constexpr std::string_view kFilter = "sentiment convolution tensor disagrees with its configured filter";
constexpr std::string_view kFullWidth = "sentiment full-width convolution has the wrong input width";
constexpr std::string_view kTiling = "sentiment 2D filter does not tile its input width";
constexpr std::string_view kConnected =
    "sentiment fully connected layer dimensions disagree with the configured architecture";

}  // namespace

struct SentimentNetwork::State {
    State(const ModelBundle& bundle, const SentimentNetworkConfig& network_config)
        : weights(bundle, kWording.missing), config(network_config) {}

    // Filters of one kind share one product of the features with all their kernel rows; a filter's
    // positions are then the sums of that product's rows shifted by each kernel row.
    struct Filter {
        std::int64_t height = 0;
        std::int64_t channels = 0;
        std::int64_t groups = 1;   // feature groups a two-dimensional filter tiles (1 for full width)
        std::int64_t column = 0;   // first column of this filter in its kind's product
        at::Tensor bias;
    };

    // Every tensor the network reads, declared once with the shape the configuration and the tensors
    // before it give; the filters and the fully connected layers are laid out once all are checked.
    void declare(nn::TensorDeclaration& tensors, const std::vector<std::int64_t>& hidden_layers);
    // The filters' kernels as rows of one product per kind, in configured order.
    void lay_out_filters();

    // Features of one encoder at every position of a batch: [B, L, width], zeros after each sentence.
    at::Tensor padded(const SentimentBatch& batch, std::vector<at::Tensor> rows, const nn::Linear& projection) const;

    Weights weights;
    SentimentNetworkConfig config;
    ModelEncoders encoders;
    nn::Linear forward_projection, backward_projection;  // defined when charlm_projection > 0
    at::Tensor embedding, unk, extra_embedding;
    nn::Lstm bilstm;
    std::int64_t features = 0;  // D, the width the filters read
    // The filters' and the fully connected layers' tensors, in configured order, while they are declared.
    std::vector<at::Tensor> kernels, kernel_biases, fc_weights, fc_biases;

    // Full-width filters: kernels as rows [sum of height x channels, D], kernel row major.
    std::vector<Filter> full;
    at::Tensor full_kernels;
    // Two-dimensional filters of one width each get their own product.
    struct Tiled {
        std::int64_t width = 0;
        at::Tensor kernels;  // [height x channels, width]
        Filter filter;
    };
    std::vector<Tiled> tiled;
    // Filter order as configured: true for a full-width filter (index into full), else into tiled.
    std::vector<std::pair<bool, std::size_t>> order;
    std::int64_t widest_product = 0;  // the widest product row of one position, over both kinds

    std::vector<nn::Linear> fc;

    // Pooled values of one filter: [B, rows / maxpool_width].
    at::Tensor pool(const at::Tensor& product, const Filter& filter, std::int64_t length) const;
};

SentimentNetwork::SentimentNetwork() = default;
SentimentNetwork::SentimentNetwork(SentimentNetwork&&) noexcept = default;
SentimentNetwork& SentimentNetwork::operator=(SentimentNetwork&&) noexcept = default;
SentimentNetwork::~SentimentNetwork() = default;

SentimentNetwork::SentimentNetwork(std::shared_ptr<ModelBundle> bundle, const SentimentNetworkConfig& config,
                                   const JsonValue& assets)
    : state_(std::make_unique<State>(*bundle, config)) {
    State& s = *state_;
    if (config.charlm_forward || config.charlm_backward) {
        const JsonValue& charlm = assets.at("charlm", "assets");
        if (config.charlm_forward &&
            !s.encoders.load_forward(bundle, "forward_charlm.", charlm.at("forward", "assets.charlm"))) {
            throw SentimentModelError("sentiment forward charLM has the wrong direction");
        }
        if (config.charlm_backward &&
            !s.encoders.load_backward(bundle, "backward_charlm.", charlm.at("backward", "assets.charlm"))) {
            throw SentimentModelError("sentiment backward charLM has the wrong direction");
        }
    }
    if (config.transformer) s.encoders.load_transformer(bundle, assets.at("transformer", "assets"));
    // The hidden layers' sizes are read once the encoders are built, so that a bundle's first fault is the
    // one reported in loading order.
    std::vector<std::int64_t> hidden_layers;
    for (const JsonValue& size : assets.at("config", "assets").at("fc_shapes", "assets.config")
                                     .as_array("assets.config.fc_shapes")) {
        hidden_layers.push_back(size.as_integer("assets.config.fc_shapes[]"));
    }
    nn::TensorDeclaration tensors(s.weights.weights(), kWording);
    s.declare(tensors, hidden_layers);
    tensors.load();
}

void SentimentNetwork::State::declare(nn::TensorDeclaration& tensors, const std::vector<std::int64_t>& hidden_layers) {
    const std::int64_t words = declare_sized(tensors, weights, "embedding.weight",
                                             {Dim(config.pretrain_rows, kPretrain), config_range(1, kPretrain)},
                                             embedding, 1);
    tensors.tensor("unk", {Dim(words, kPretrain)}, unk);
    // Each group of tensors is compared with the configuration before the next group is looked for.
    tensors.check_named_shapes();
    // Widths only add up sizes checked to lie within the configuration bound, so no sum overflows.
    std::int64_t width = words;
    if (config.extra != ExtraWordVectors::none) {
        const bool summed = config.extra == ExtraWordVectors::sum;
        const Dim columns = summed ? Dim(words, kSummed) : config_range(1, kExtra);
        const std::int64_t extra_width = declare_sized(tensors, weights, "extra_embedding.weight",
                                                       {Dim(config.extra_rows, kExtra), columns}, extra_embedding, 1);
        tensors.check_named_shapes();
        if (!summed) width += extra_width;
    }
    const auto charlm = [&](const NativeCharLM* model, const char* prefix, std::string_view message,
                            nn::Linear& projection) {
        if (model == nullptr) return;
        if (config.charlm_projection < 1) {
            width += std::min(model->hidden_size(), kMaxConfigSize + 1);
            return;
        }
        projection.declare(tensors, prefix, config.charlm_projection, Dim(model->hidden_size(), message));
        tensors.check_named_shapes();
        width += config.charlm_projection;
    };
    charlm(encoders.forward.get(), "charmodel_forward_projection.", kForwardProjection, forward_projection);
    charlm(encoders.backward.get(), "charmodel_backward_projection.", kBackwardProjection, backward_projection);
    if (encoders.transformer) width += std::min(encoders.transformer->hidden_size(), kMaxConfigSize + 1);

    if (config.bilstm) {
        const std::string generic = tensors.word_shapes(kBilstmShape);
        bilstm.declare(tensors, "bilstm.", nn::LstmConfig{width, config.bilstm_hidden_dim, 2, true, true}, kBilstmInput);
        tensors.word_shapes(generic);
        tensors.check_named_shapes();
        width = 2 * config.bilstm_hidden_dim;
    }
    features = width;

    // A filter's kernel reads the whole feature row, or one tile of it; the pooled values of all filters
    // are the first fully connected layer's inputs.
    const std::size_t count = config.filters.size();
    kernels.resize(count);
    kernel_biases.resize(count);
    std::int64_t pooled = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const SentimentFilter& filter = config.filters[i];
        const std::string prefix = "conv_layers." + std::to_string(i);
        Dim across = Dim(width, kFullWidth);
        if (filter.two_dimensional) {
            // A width that does not tile the features fits no kernel.
            across = width % filter.width == 0 ? Dim(filter.width, kTiling) : Dim(-1, kTiling);
        }
        const std::int64_t channels =
            declare_sized(tensors, weights, prefix + ".weight",
                          {config_range(1), Dim(1, kFilter), Dim(filter.height, kFilter), across}, kernels[i], 0);
        tensors.tensor(prefix + ".bias", {Dim::of(prefix + ".weight", 0)}, kernel_biases[i]);
        tensors.check_named_shapes();
        pooled += (filter.two_dimensional ? (width / filter.width) * channels : channels) / config.maxpool_width;
    }

    const std::size_t layers = hidden_layers.size() + 1;
    fc_weights.resize(layers);
    fc_biases.resize(layers);
    std::int64_t inputs = pooled;
    for (std::size_t j = 0; j < layers; ++j) {
        const std::string prefix = "fc_layers." + std::to_string(j);
        const std::int64_t outputs = j + 1 == layers ? config.num_classes : hidden_layers[j];
        tensors.tensor(prefix + ".weight", {Dim(outputs, kConnected), Dim(inputs, kConnected)}, fc_weights[j]);
        tensors.tensor(prefix + ".bias", {Dim(outputs, kConnected)}, fc_biases[j]);
        tensors.check_named_shapes();
        inputs = outputs;
    }
    tensors.then([this] {
        lay_out_filters();
        for (std::size_t j = 0; j < fc_weights.size(); ++j) fc.emplace_back(fc_weights[j], fc_biases[j]);
        fc_weights.clear();
        fc_biases.clear();
    });
}

void SentimentNetwork::State::lay_out_filters() {
    std::vector<at::Tensor> full_rows;
    std::int64_t full_columns = 0;
    for (std::size_t i = 0; i < config.filters.size(); ++i) {
        const SentimentFilter& filter = config.filters[i];
        const at::Tensor& kernel = kernels[i];
        const std::int64_t channels = kernel.size(0);
        Filter prepared{filter.height, channels, 1, 0, kernel_biases[i]};
        // [channels, 1, height, w] -> [height x channels, w], kernel row major.
        at::Tensor rows = kernel.select(1, 0).transpose(0, 1).reshape({filter.height * channels, kernel.size(3)});
        if (!filter.two_dimensional) {
            prepared.column = full_columns;
            full_columns += filter.height * channels;
            order.emplace_back(true, full.size());
            full.push_back(prepared);
            full_rows.push_back(rows);
        } else {
            prepared.groups = features / filter.width;
            order.emplace_back(false, tiled.size());
            tiled.push_back(Tiled{filter.width, rows.contiguous(), prepared});
        }
    }
    if (!full_rows.empty()) full_kernels = at::cat(full_rows, 0).contiguous();
    widest_product = full_columns;
    for (const Tiled& filter : tiled) {
        widest_product = std::max(widest_product, filter.filter.groups * filter.kernels.size(0));
    }
    kernels.clear();
    kernel_biases.clear();
}

namespace {

// The single-precision pass of a filter in one sweep over the product: each position's sum over kernel rows,
// its maximum over positions, then bias, rectifier and pooling of consecutive channel-major rows.
void pool_float(const float* product, std::int64_t columns, std::int64_t batch, std::int64_t length,
                std::int64_t height, std::int64_t channels, std::int64_t groups, std::int64_t first_column,
                const float* bias, std::int64_t width, float* out) {
    const std::int64_t positions = length - height + 1;
    const std::int64_t rows = channels * groups;
    const std::int64_t kept = rows / width;
    std::vector<float> sums(static_cast<std::size_t>(channels));
    std::vector<float> group_best(static_cast<std::size_t>(channels));
    std::vector<float> best(static_cast<std::size_t>(rows));  // channel-major: channel x groups + group
    for (std::int64_t b = 0; b < batch; ++b) {
        for (std::int64_t g = 0; g < groups; ++g) {
            std::fill(group_best.begin(), group_best.end(), -std::numeric_limits<float>::infinity());
            for (std::int64_t p = 0; p < positions; ++p) {
                const float* row = product + ((b * length + p) * groups + g) * columns + first_column;
                for (std::int64_t c = 0; c < channels; ++c) sums[c] = row[c];
                for (std::int64_t k = 1; k < height; ++k) {
                    const float* shifted = row + k * groups * columns + k * channels;
                    for (std::int64_t c = 0; c < channels; ++c) sums[c] += shifted[c];
                }
                for (std::int64_t c = 0; c < channels; ++c) group_best[c] = std::max(group_best[c], sums[c]);
            }
            for (std::int64_t c = 0; c < channels; ++c) best[c * groups + g] = group_best[c] + bias[c];
        }
        float* pooled = out + b * kept;
        for (std::int64_t r = 0; r < kept; ++r) {
            float value = best[r * width];
            for (std::int64_t j = 1; j < width; ++j) value = std::max(value, best[r * width + j]);
            pooled[r] = std::max(value, 0.0f);
        }
    }
}

}  // namespace

at::Tensor SentimentNetwork::State::pool(const at::Tensor& product, const Filter& filter, std::int64_t length) const {
    // product: [B, L, groups, height x channels]; position p of the filter sums row p + k of kernel row k.
    const std::int64_t positions = length - filter.height + 1;
    const std::int64_t width = config.maxpool_width;
    const std::int64_t kept = (filter.channels * filter.groups) / width;
    if (product.scalar_type() == at::kFloat && filter.bias.scalar_type() == at::kFloat && product.is_contiguous() &&
        positions >= 1) {
        at::Tensor out = at::empty({product.size(0), kept}, product.options());
        const at::Tensor bias = filter.bias.contiguous();
        pool_float(product.data_ptr<float>(), product.size(3), product.size(0), length, filter.height,
                   filter.channels, filter.groups, filter.column, bias.data_ptr<float>(), width,
                   out.data_ptr<float>());
        return out;
    }
    const auto kernel_row = [&](std::int64_t k) {
        return product.narrow(1, k, positions).narrow(3, filter.column + k * filter.channels, filter.channels);
    };
    at::Tensor sums = kernel_row(0).clone();
    for (std::int64_t k = 1; k < filter.height; ++k) sums.add_(kernel_row(k));
    // Max over positions first: adding the bias and the rectifier commute with it.
    at::Tensor best = at::amax(sums, 1) + filter.bias;  // [B, groups, channels]
    // Rows are channel-major across feature groups: row = channel x groups + group.
    best = best.transpose(1, 2).reshape({best.size(0), filter.channels * filter.groups}).relu_();
    return std::get<0>(best.narrow(1, 0, kept * width).view({best.size(0), kept, width}).max(2));
}

at::Tensor SentimentNetwork::State::padded(const SentimentBatch& batch, std::vector<at::Tensor> rows,
                                          const nn::Linear& projection) const {
    // One product for the whole batch: every sentence's rows, projected, then scattered to their positions.
    std::vector<std::int64_t> positions;
    std::vector<at::Tensor> present;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const std::int64_t n = rows[k].size(0);
        for (std::int64_t p = 0; p < n; ++p) positions.push_back(static_cast<std::int64_t>(k) * batch.length + p);
        if (n > 0) present.push_back(rows[k]);
    }
    const std::int64_t width = projection.defined() ? projection.out_features() : rows.front().size(1);
    at::Tensor out = at::zeros({batch.sentences * batch.length, width}, embedding.options());
    if (!present.empty()) {
        at::Tensor values = at::cat(present, 0).to(embedding.scalar_type());
        if (projection.defined()) values = projection(values);
        const at::Tensor index = at::from_blob(positions.data(), {static_cast<std::int64_t>(positions.size())}, at::kLong);
        out.index_copy_(0, index, values);
    }
    return out.view({batch.sentences, batch.length, width});
}

std::vector<float> SentimentNetwork::logits(const SentimentBatch& batch) const {
    nn::InferenceGuard guard;
    const State& s = *state_;
    const std::int64_t b = batch.sentences;
    const std::int64_t length = batch.length;

    const at::Tensor ids = at::from_blob(const_cast<std::int64_t*>(batch.ids.data()), {b, length}, at::kLong);
    const at::Tensor unknown =
        at::from_blob(const_cast<std::uint8_t*>(batch.unknown.data()), {b, length, 1}, at::kByte).to(at::kBool);
    at::Tensor words = at::embedding(s.embedding, ids);
    words = at::where(unknown, s.unk.view({1, 1, -1}), words);

    std::vector<at::Tensor> pieces;
    if (s.config.extra != ExtraWordVectors::none) {
        const at::Tensor extra_ids =
            at::from_blob(const_cast<std::int64_t*>(batch.extra_ids.data()), {b, length}, at::kLong);
        at::Tensor extra = at::embedding(s.extra_embedding, extra_ids);
        if (s.config.extra == ExtraWordVectors::sum) {
            words = words + extra;
            pieces.push_back(words);
        } else {
            pieces.push_back(words);
            pieces.push_back(extra);
        }
    } else {
        pieces.push_back(words);
    }
    if (s.encoders.forward || s.encoders.backward) {
        std::vector<std::vector<std::string>> sentences;
        sentences.reserve(batch.words.size());
        for (const auto* words : batch.words) sentences.push_back(*words);
        if (s.encoders.forward) {
            pieces.push_back(s.padded(batch, s.encoders.forward->encode_many(sentences), s.forward_projection));
        }
        if (s.encoders.backward) {
            pieces.push_back(s.padded(batch, s.encoders.backward->encode_many(sentences), s.backward_projection));
        }
    }
    if (s.encoders.transformer) {
        std::vector<at::Tensor> rows;
        rows.reserve(batch.words.size());
        for (const auto* words : batch.words) rows.push_back(s.encoders.transformer->encode(*words, false));
        pieces.push_back(s.padded(batch, std::move(rows), nn::Linear()));
    }
    at::Tensor x = pieces.size() == 1 ? pieces.front() : at::cat(pieces, 2);

    // Padding runs through the BiLSTM like words: a sentence's scores depend on its batch's length.
    if (s.config.bilstm) x = s.bilstm(x);
    x = x.contiguous();

    // The filters of a few sentences at a time (products of about 2 MB), which stay in cache while pooled.
    // Every chunk writes its products into the same two buffers (see nn/scratch_matrix.hpp).
    const std::int64_t per_sentence = length * std::max<std::int64_t>(1, s.widest_product) * x.element_size();
    const std::int64_t chunk = std::clamp<std::int64_t>((std::int64_t{1} << 21) / per_sentence, 1, b);
    at::Tensor full_scratch;
    at::Tensor tiled_scratch;
    // a [n, k] times the kernels' transpose, into `scratch`.
    const auto product_into = [&](at::Tensor& scratch, const at::Tensor& a, const at::Tensor& kernels) {
        at::Tensor out = nn::scratch_matrix(scratch, a.size(0), kernels.size(0), x.options());
        at::mm_out(out, a, kernels.t());
        return out;
    };
    const auto filters = [&](const at::Tensor& part) {
        const std::int64_t rows = part.size(0);
        std::vector<at::Tensor> pooled;
        pooled.reserve(s.order.size());
        at::Tensor full_product;
        if (s.full_kernels.defined()) {
            full_product = product_into(full_scratch, part.view({rows * length, s.features}), s.full_kernels)
                               .view({rows, length, 1, s.full_kernels.size(0)});
        }
        for (const auto& [is_full, index] : s.order) {
            if (is_full) {
                pooled.push_back(s.pool(full_product, s.full[index], length));
            } else {
                const State::Tiled& tiled = s.tiled[index];
                const at::Tensor product =
                    product_into(tiled_scratch, part.view({rows * length * tiled.filter.groups, tiled.width}), tiled.kernels)
                        .view({rows, length, tiled.filter.groups, tiled.kernels.size(0)});
                pooled.push_back(s.pool(product, tiled.filter, length));
            }
        }
        return at::cat(pooled, 1);
    };
    std::vector<at::Tensor> chunks;
    for (std::int64_t first = 0; first < b; first += chunk) {
        chunks.push_back(filters(x.narrow(0, first, std::min(chunk, b - first))));
    }
    at::Tensor hidden = chunks.size() == 1 ? chunks.front() : at::cat(chunks, 0);
    for (std::size_t j = 0; j < s.fc.size(); ++j) {
        if (j > 0) hidden = hidden.relu();
        hidden = s.fc[j](hidden);
    }
    hidden = hidden.to(at::kFloat).contiguous();
    const float* data = hidden.data_ptr<float>();
    return std::vector<float>(data, data + hidden.numel());
}

}  // namespace quorvel::detail
