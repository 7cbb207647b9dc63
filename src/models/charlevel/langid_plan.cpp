// Loading a language identifier: the bundle, its configuration, both vocabularies and its tensors.

#include <utility>

#include "bundle/plan_handle.hpp"
#include "bundle/model_assets.hpp"
#include "models/charlevel/charlevel_config.hpp"
#include "models/charlevel/langid_impl.hpp"

namespace quorvel {
namespace {

// Fixes the error type and the model name that positive_config reports with.
std::int64_t positive(const detail::JsonValue& config, std::string_view key) {
    return detail::positive_config<LangIDModelError>(config, key, "LangID");
}

// A width sizes tensor shapes, so it is bounded before any is computed from it. The layer count needs no
// bound: layers are required from the bundle one by one.
std::int64_t width_config(const detail::JsonValue& config, std::string_view key) {
    const std::int64_t value = positive(config, key);
    // is_config_size bounds the value, so shapes computed from it, such as 4 * hidden, stay
    // representable.
    if (!detail::is_config_size(value)) throw LangIDModelError("LangID config value is too large: " + std::string(key));
    return value;
}

}  // namespace

LangIDPlan::Impl::Impl(std::filesystem::path path, bool verify_checksums)
    : bundle(std::make_shared<ModelBundle>(std::move(path), verify_checksums)) {
    // The processor is checked before the assets are parsed, so a bundle of another model fails
    // with this message.
    if (bundle->processor() != "langid") {
        throw LangIDModelError("expected a langid bundle, got '" + bundle->processor() + "'");
    }
    const detail::JsonValue root = detail::parse_json(bundle->assets_json());
    const detail::JsonValue& config = root.at("config", "assets");
    // The layer count only has to be positive. The tensors themselves bound it.
    num_layers = positive(config, "num_layers");
    embedding_dim = width_config(config, "embedding_dim");
    hidden_dim = width_config(config, "hidden_dim");

    detail::Unit2Id vocabulary;
    // Each entry goes into both tables. char_ids keeps only single code points for lookup, while
    // vocabulary keeps every entry for the special ids and for checking embedding rows.
    for (const auto& [character, id] : root.at("char_to_idx", "assets").as_object("assets.char_to_idx")) {
        const std::int64_t value = id.as_integer("assets.char_to_idx");
        char_ids.add(character, value);
        vocabulary.emplace(character, value);
    }
    // These entries are several characters long, so char_ids never holds them; they are found only
    // in vocabulary.
    const auto unknown = vocabulary.find("UNK");
    const auto padding = vocabulary.find("<PAD>");
    if (unknown == vocabulary.end() || padding == vocabulary.end()) {
        throw LangIDModelError("LangID vocabulary lacks UNK or <PAD>");
    }
    unknown_id = unknown->second;
    padding_id = padding->second;

    const auto& tags = root.at("tag_to_idx", "assets").as_object("assets.tag_to_idx");
    const auto tag_count = static_cast<std::int64_t>(tags.size());
    tag_labels.resize(tags.size());
    std::vector<bool> seen(tags.size(), false);
    for (const auto& [label, value] : tags) {
        const std::int64_t id = value.as_integer("assets.tag_to_idx");
        // With n tags, requiring every id to be in 0..n-1 and unseen fills every slot exactly
        // once. For example, {en: 0, fr: 2} with two tags fails, because 2 is out of range.
        if (id < 0 || id >= tag_count || seen[static_cast<std::size_t>(id)]) {
            throw LangIDModelError("LangID tag ids must be contiguous and unique");
        }
        seen[static_cast<std::size_t>(id)] = true;
        tag_labels[static_cast<std::size_t>(id)] = label;
    }

    detail::LangIDNetworkConfig network_config;
    network_config.tags = tag_count;
    network_config.embedding_dim = embedding_dim;
    network_config.hidden_dim = hidden_dim;
    network_config.num_layers = num_layers;
    network_config.padding_id = padding_id;
    // The network is built last, from the checked configuration and the full vocabulary, so its
    // tensor checks see final values.
    network = detail::LangIDNetwork(*bundle, network_config, vocabulary);
}

LangIDPlan::LangIDPlan(std::filesystem::path model_path, bool verify_checksums)
    : impl_(detail::make_plan_impl<LangIDModelError, Impl>(std::move(model_path), verify_checksums)) {}

QUORVEL_PLAN_HANDLE(LangIDPlan)

}  // namespace quorvel
