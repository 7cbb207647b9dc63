// Loading a language identifier: the bundle, its configuration, both vocabularies and its tensors.

#include <utility>

#include "bundle/plan_handle.hpp"
#include "bundle/model_assets.hpp"
#include "models/charlevel/langid_impl.hpp"

namespace quorvel {
namespace {

std::int64_t positive_config(const detail::JsonValue& config, std::string_view key) {
    const std::int64_t value = config.at(key, "assets.config").as_integer("assets.config");
    if (value <= 0) throw LangIDModelError("LangID config value must be positive: " + std::string(key));
    return value;
}

// A width sizes tensor shapes, so it is bounded before any is computed from it. The layer count needs no
// bound: layers are required from the bundle one by one.
std::int64_t width_config(const detail::JsonValue& config, std::string_view key) {
    const std::int64_t value = positive_config(config, key);
    if (!detail::is_config_size(value)) throw LangIDModelError("LangID config value is too large: " + std::string(key));
    return value;
}

}  // namespace

LangIDPlan::Impl::Impl(std::filesystem::path path, bool verify_checksums)
    : bundle(std::make_shared<ModelBundle>(std::move(path), verify_checksums)) {
    if (bundle->processor() != "langid") {
        throw LangIDModelError("expected a langid bundle, got '" + bundle->processor() + "'");
    }
    const detail::JsonValue root = detail::parse_json(bundle->assets_json());
    const detail::JsonValue& config = root.at("config", "assets");
    num_layers = positive_config(config, "num_layers");
    embedding_dim = width_config(config, "embedding_dim");
    hidden_dim = width_config(config, "hidden_dim");

    const auto& characters = root.at("char_to_idx", "assets").as_object("assets.char_to_idx");
    const detail::JsonValue* unknown = nullptr;
    const detail::JsonValue* padding = nullptr;
    // Every id is a row of the embedding table, which has one row per entry.
    const auto rows = static_cast<std::int64_t>(characters.size());
    bool ids_in_table = true;
    for (const auto& [character, id] : characters) {
        const std::int64_t value = id.as_integer("assets.char_to_idx");
        char_ids.add(character, value);
        ids_in_table = ids_in_table && value >= 0 && value < rows;
        if (character == "UNK") unknown = &id;
        if (character == "<PAD>") padding = &id;
    }
    if (unknown == nullptr || padding == nullptr) throw LangIDModelError("LangID vocabulary lacks UNK or <PAD>");
    unknown_id = unknown->as_integer();
    padding_id = padding->as_integer();

    const auto& tags = root.at("tag_to_idx", "assets").as_object("assets.tag_to_idx");
    const auto tag_count = static_cast<std::int64_t>(tags.size());
    tag_labels.resize(tags.size());
    std::vector<bool> seen(tags.size(), false);
    for (const auto& [label, value] : tags) {
        const std::int64_t id = value.as_integer("assets.tag_to_idx");
        if (id < 0 || id >= tag_count || seen[static_cast<std::size_t>(id)]) {
            throw LangIDModelError("LangID tag ids must be contiguous and unique");
        }
        seen[static_cast<std::size_t>(id)] = true;
        tag_labels[static_cast<std::size_t>(id)] = label;
    }

    detail::LangIDSizes sizes;
    sizes.vocabulary = static_cast<std::int64_t>(characters.size());
    sizes.tags = tag_count;
    sizes.embedding_dim = embedding_dim;
    sizes.hidden_dim = hidden_dim;
    sizes.num_layers = num_layers;
    sizes.padding_id = padding_id;
    network = detail::LangIDNetwork(*bundle, sizes);
    if (!ids_in_table) throw LangIDModelError("LangID tensor has an unexpected shape: 'char_embeds.weight'");
}

LangIDPlan::LangIDPlan(std::filesystem::path model_path, bool verify_checksums)
    : impl_(detail::make_plan_impl<LangIDModelError, Impl>(std::move(model_path), verify_checksums)) {}

QUORVEL_PLAN_HANDLE(LangIDPlan)

std::string LangIDPlan::identify(const std::string& text, const std::vector<std::string>& lang_subset) const {
    return impl_->identify_many({text}, lang_subset).front();
}

std::vector<std::string> LangIDPlan::identify_many(const std::vector<std::string>& texts,
                                                   const std::vector<std::string>& lang_subset) const {
    return impl_->identify_many(texts, lang_subset);
}

}  // namespace quorvel
