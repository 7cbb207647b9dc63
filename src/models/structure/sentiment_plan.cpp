// Loading a sentiment classifier: the bundle, its configuration, labels and vocabularies, checked once.

#include <algorithm>
#include <string>
#include <utility>

#include "bundle/plan_handle.hpp"
#include "models/structure/sentiment_impl.hpp"
#include "models/structure/structure_vocabulary.hpp"

namespace quorvel {
namespace {

// A key counts only when it exists with a non-null value, so an explicit null reads as absent.
bool present(const detail::JsonValue& object, std::string_view key) {
    const detail::JsonValue* value = object.find(key);
    return value != nullptr && !value->is_null();
}

// Matches the configuration's method name exactly, case included; any other text is refused with
// the name quoted.
detail::ExtraWordVectors extra_method(const std::string& method) {
    if (method == "NONE") return detail::ExtraWordVectors::none;
    if (method == "SUM") return detail::ExtraWordVectors::sum;
    if (method == "CONCAT") return detail::ExtraWordVectors::concat;
    throw SentimentModelError("unsupported sentiment extra word-vector method: '" + method + "'");
}

}  // namespace

// Validates in order the bundle kind, architecture, sizes, filters, labels and vocabularies, and
// builds the network last, once network_config is complete, since the network is sized from it.
SentimentPlan::Impl::Impl(std::filesystem::path path, bool verify_checksums)
    : bundle(std::make_shared<ModelBundle>(std::move(path), verify_checksums)) {
    if (bundle->processor() != "sentiment") {
        throw SentimentModelError("expected a sentiment bundle, got '" + bundle->processor() + "'");
    }
    // The parsed assets root feeds every later step: the configuration, the labels, the
    // vocabularies and finally the network's own checks.
    const detail::JsonValue root = detail::parse_json(bundle->assets_json());
    const detail::JsonValue& config = root.at("config", "assets");

    // Only a CNN with neither use_elmo nor use_peft set is accepted; anything else fails before
    // any size is read.
    const bool cnn = detail::require_config_string(config, "model_type") == "CNN";
    if (!cnn || detail::config_bool(config, "use_elmo") || detail::config_bool(config, "use_peft")) {
        throw SentimentModelError(
            "unsupported sentiment architecture; the native profile requires Vensil's CNN classifier without ELMo "
            "or PEFT");
    }
    if (present(config, "extra_wordvec_max_norm")) {
        throw SentimentModelError("sentiment extra-embedding max-norm constraints are not supported by the native profile");
    }
    network_config.extra = extra_method(detail::require_config_string(config, "extra_wordvec_method"));

    network_config.bilstm = detail::config_bool(config, "bilstm");
    network_config.bilstm_hidden_dim = detail::config_int(config, "bilstm_hidden_dim");
    network_config.maxpool_width = detail::config_int(config, "maxpool_width");
    network_config.num_classes = detail::config_int(config, "num_classes");
    network_config.charlm_projection = detail::config_int(config, "charlm_projection");
    network_config.charlm_forward = detail::config_bool(config, "has_charlm_forward");
    network_config.charlm_backward = detail::config_bool(config, "has_charlm_backward");
    // A transformer is enabled by any non-null bert_model, whatever its value.
    network_config.transformer = present(config, "bert_model");
    // Sizes beyond any real model are refused with them: nothing may be sized by a bundle's number unchecked.
    if (!detail::is_config_size(network_config.maxpool_width) ||
        !detail::is_config_size(network_config.num_classes) ||
        (network_config.bilstm && !detail::is_config_size(network_config.bilstm_hidden_dim)) ||
        network_config.charlm_projection > detail::kMaxConfigSize) {
        // charlm_projection has only an upper bound here, so 0 passes; the BiLSTM hidden size is
        // checked only when the BiLSTM is on.
        throw SentimentModelError("sentiment dimensions and maxpool width must be positive");
    }

    const std::string filters_context = "assets.config.filter_sizes";
    // Each entry is either an integer, a full-width filter of that height with width 0, or a
    // two-integer array [height, width] for a two-dimensional filter.
    const detail::JsonValue::Array& filters = config.at("filter_sizes", "assets.config").as_array(filters_context);
    if (filters.empty()) throw SentimentModelError("sentiment classifier has no convolution filters");
    for (std::size_t i = 0; i < filters.size(); ++i) {
        const std::string context = filters_context + "[" + std::to_string(i) + "]";
        detail::SentimentFilter filter;
        if (filters[i].is_integer()) {
            filter.height = filters[i].as_integer(context);
        } else {
            const detail::JsonValue::Array& sizes = filters[i].as_array(context);
            if (sizes.size() != 2) throw SentimentModelError("sentiment 2D filter must have two dimensions");
            filter.height = sizes[0].as_integer(context + "[0]");
            filter.width = sizes[1].as_integer(context + "[1]");
            filter.two_dimensional = true;
        }
        // A batch shorter than a filter's height would leave it no position, so the height always counts;
        // a two-dimensional filter's width counts too, as it always has for the lengths batches are padded to.
        min_padded_length = std::max({min_padded_length, filter.height, filter.width});
        // For filter_sizes [3, [2, 4]] the max above raises min_padded_length to at least 4, the
        // second filter's width; each height and each 2D width must also be a configuration size.
        if (!detail::is_config_size(filter.height) ||
            (filter.two_dimensional && !detail::is_config_size(filter.width))) {
            throw SentimentModelError("sentiment convolution dimensions must be positive");
        }
        network_config.filters.push_back(filter);
    }

    for (const detail::JsonValue& label : root.at("labels", "assets").as_array("assets.labels")) {
        labels.push_back(label.as_string("assets.labels[]"));
    }
    // Exactly one label per class is required.
    if (static_cast<std::int64_t>(labels.size()) != network_config.num_classes) {
        throw SentimentModelError("sentiment labels disagree with num_classes");
    }

    // The pretrain vocabulary must hold <PAD> at 0 and <UNK> at 1 and have every id within its own
    // size, which becomes the embedding's row count.
    pretrain = detail::read_pretrain_vocabulary<SentimentModelError>(
        root, "sentiment pretrain vocabulary has invalid PAD/UNK ids",
        "sentiment pretrain embedding dimensions disagree with its vocabulary");
    network_config.pretrain_rows = pretrain.rows();

    if (const detail::JsonValue* extra = root.find("extra_vocab"); extra != nullptr && !extra->is_null()) {
        // Extra ids start at offset 0 and a repeated entry keeps its first id, so extra_rows is
        // the largest id plus one, which can be less than the list's length.
        detail::ListVocabulary list = detail::read_list_vocabulary(*extra, "assets.extra_vocab", 0);
        extra_vocab = std::move(list.ids);
        network_config.extra_rows = list.rows;
    }
    // Method and list must agree: a non-empty list with NONE, or an empty or missing list with SUM
    // or CONCAT, is refused.
    if (extra_vocab.empty() != (network_config.extra == detail::ExtraWordVectors::none)) {
        throw SentimentModelError("sentiment extra vocabulary disagrees with its method");
    }
    // A word the list lacks takes id 1, which must be a row of the extra embedding too.
    if (network_config.extra != detail::ExtraWordVectors::none && network_config.extra_rows < 2) {
        throw SentimentModelError("sentiment extra embedding dimensions disagree with its vocabulary");
    }

    // Passes the whole assets root, not just its config, because the network reads the charlm,
    // transformer and fc_shapes entries from it.
    network = detail::SentimentNetwork(bundle, network_config, root);
}

SentimentPlan::Impl::~Impl() = default;

SentimentPlan::SentimentPlan(std::filesystem::path bundle_dir, bool verify_checksums)
    : impl_(detail::make_plan_impl<SentimentModelError, Impl>(std::move(bundle_dir), verify_checksums)) {}

QUORVEL_PLAN_HANDLE(SentimentPlan)

}  // namespace quorvel
