// Loading a morphological segmenter: the bundle, its configuration and architecture, both vocabularies and
// its tensors.

#include <unordered_set>
#include <utility>

#include "bundle/plan_handle.hpp"
#include "bundle/model_assets.hpp"
#include "models/charlevel/charlevel_config.hpp"
#include "models/charlevel/morphseg_impl.hpp"

namespace quorvel {
namespace {

// Delegates to the shared config reader, so every refusal is a MorphSegModelError whose message
// names the model as "MorphSeg".
std::int64_t positive(const detail::JsonValue& config, std::string_view key) {
    return detail::positive_config<MorphSegModelError>(config, key, "MorphSeg");
}

// Each element is read under a context carrying its index, such as "assets.source_vocabulary[3]",
// so a non-string entry is reported at its position.
std::vector<std::string> read_string_array(const detail::JsonValue& value, const std::string& context) {
    const detail::JsonValue::Array& array = value.as_array(context);
    std::vector<std::string> strings;
    strings.reserve(array.size());
    for (std::size_t i = 0; i < array.size(); ++i) {
        strings.push_back(array[i].as_string(context + "[" + std::to_string(i) + "]"));
    }
    return strings;
}

// Two entries are required before indexing, so a one-entry vocabulary is refused rather than read
// past its end. Position 1 matters because segmentation looks up unknown characters with 1 as the
// fallback id.
bool begins_with_reserved(const std::vector<std::string>& vocabulary) {
    return vocabulary.size() >= 2 && vocabulary[0] == "<PAD>" && vocabulary[1] == "<UNK>";
}

}  // namespace

// The bundle's processor is checked before its assets are parsed, so a bundle of another kind
// fails with that message and not with a missing-key error.
MorphSegPlan::Impl::Impl(std::filesystem::path path, bool verify_checksums)
    : bundle(std::make_shared<ModelBundle>(std::move(path), verify_checksums)) {
    if (bundle->processor() != "morphseg") {
        throw MorphSegModelError("expected a morphseg bundle, got '" + bundle->processor() + "'");
    }
    const detail::JsonValue root = detail::parse_json(bundle->assets_json());
    const detail::JsonValue& config = root.at("config", "assets");
    embedding_size = positive(config, "embedding_size");
    hidden_size = positive(config, "hidden_size");
    num_layers = positive(config, "num_layers");
    batch_size = positive(config, "batch_size");
    // tau, use_crf and use_features are read only to be checked: the network has no path for any
    // value but the ones accepted below.
    const std::int64_t tau = positive(config, "tau");
    const bool use_crf = config.at("use_crf", "assets.config").as_bool("assets.config.use_crf");
    const bool use_features = config.at("use_features", "assets.config").as_bool("assets.config.use_features");
    // The widths size every tensor shape, so they are bounded before any is computed from them.
    if (num_layers != 2 || use_crf || tau != 1 || use_features || !detail::is_config_size(embedding_size) ||
        !detail::is_config_size(hidden_size)) {
        throw MorphSegModelError(
            "unsupported MorphSeg architecture; the native profile requires a two-layer BiLSTM, tau=1, argmax "
            "decoding, and no auxiliary features");
    }

    source_vocabulary = read_string_array(root.at("source_vocabulary", "assets"), "assets.source_vocabulary");
    target_vocabulary = read_string_array(root.at("target_vocabulary", "assets"), "assets.target_vocabulary");
    if (!begins_with_reserved(source_vocabulary) || !begins_with_reserved(target_vocabulary)) {
        throw MorphSegModelError("MorphSeg vocabularies must begin with <PAD>, <UNK>");
    }
    // Each entry's id is its position, so a repeated string would map one text to two ids. It is
    // refused rather than letting the later id win.
    std::unordered_set<std::string> seen;
    seen.reserve(source_vocabulary.size());
    for (std::size_t i = 0; i < source_vocabulary.size(); ++i) {
        if (!seen.insert(source_vocabulary[i]).second) {
            throw MorphSegModelError("MorphSeg source vocabulary contains duplicates");
        }
        source_ids.add(source_vocabulary[i], static_cast<std::int64_t>(i));
    }
    // Built from the whole target vocabulary, so the action ids the network predicts index the
    // same list.
    actions = detail::MorphSegActions(target_vocabulary);

    detail::MorphSegNetworkConfig network_config;
    // Both vocabulary sizes set the expected embedding and classifier shapes. The network is
    // therefore built only after both vocabularies are read and accepted.
    network_config.source = static_cast<std::int64_t>(source_vocabulary.size());
    network_config.target = static_cast<std::int64_t>(target_vocabulary.size());
    network_config.embedding_size = embedding_size;
    network_config.hidden_size = hidden_size;
    network_config.num_layers = num_layers;
    network = detail::MorphSegNetwork(*bundle, network_config);
}

MorphSegPlan::MorphSegPlan(std::filesystem::path model_path, bool verify_checksums)
    : impl_(detail::make_plan_impl<MorphSegModelError, Impl>(std::move(model_path), verify_checksums)) {}

QUORVEL_PLAN_HANDLE(MorphSegPlan)

}  // namespace quorvel
