// Loading a coreference model: the bundle and its configuration, checked once, then the network (tensors,
// transformer, tokenizer ids and fixed subword ids).

#include <utility>

#include "bundle/plan_handle.hpp"
#include "bundle/model_assets.hpp"
#include "models/structure/coref_impl.hpp"

namespace quorvel {

// Each check runs before anything is built from the bundle. The processor name must be "coref", so
// any other bundle type fails with CorefModelError before its assets are parsed.
CorefPlan::Impl::Impl(std::filesystem::path path, bool verify_checksums)
    : bundle(std::make_shared<ModelBundle>(std::move(path), verify_checksums)) {
    if (bundle->processor() != "coref") {
        throw CorefModelError("expected a coref bundle, got '" + bundle->processor() + "'");
    }
    // The assets are parsed once here. The same root is passed on to the network below, so the
    // configuration and the network read one parse.
    const detail::JsonValue root = detail::parse_json(bundle->assets_json());
    const detail::JsonValue& settings = root.at("config", "assets");
    detail::CorefNetworkConfig& config = network_config;
    // Each integer key must be present, read through require_config_int. The three flags below are
    // read through config_bool instead.
    config.hidden_size = detail::require_config_int(settings, "hidden_size");
    config.embedding_size = detail::require_config_int(settings, "embedding_size");
    config.sp_embedding_size = detail::require_config_int(settings, "sp_embedding_size");
    config.a_scoring_batch_size = detail::require_config_int(settings, "a_scoring_batch_size");
    config.n_hidden_layers = detail::require_config_int(settings, "n_hidden_layers");
    config.rough_k = detail::require_config_int(settings, "rough_k");
    config.bert_window_size = detail::require_config_int(settings, "bert_window_size");
    config.singletons = detail::config_bool(settings, "singletons");
    config.full_pairwise = detail::config_bool(settings, "full_pairwise");
    config.use_zeros = detail::config_bool(settings, "use_zeros");
    // Sizes are bounded before anything is sized by them; the hidden layer count is checked against the
    // bundle's tensors one layer at a time.
    if (!detail::is_config_size(config.hidden_size) || !detail::is_config_size(config.embedding_size) ||
        !detail::is_config_size(config.sp_embedding_size) || !detail::is_config_size(config.a_scoring_batch_size) ||
        !detail::is_config_size(config.rough_k) || !detail::is_config_size(config.bert_window_size) ||
        config.bert_window_size < 5 || config.n_hidden_layers < 0) {
        // A window of fewer than 5 is refused, along with any size outside the configuration range
        // and a negative hidden layer count.
        throw CorefModelError("coref config dimensions are invalid");
    }

    // The network is built last, so every size it uses has already passed the checks above.
    network = detail::CorefNetwork(bundle, config, root);
}

CorefPlan::CorefPlan(std::filesystem::path bundle_path, bool verify_checksums)
    : impl_(detail::make_plan_impl<CorefModelError, Impl, detail::JsonErrors::passed_through>(std::move(bundle_path),
                                                                                               verify_checksums)) {}

QUORVEL_PLAN_HANDLE(CorefPlan)
bool CorefPlan::predicts_singletons() const { return impl_->network_config.singletons; }
// Both answers come from configuration flags that the constructor read once; nothing here looks at
// the tensors.
bool CorefPlan::predicts_zero_anaphora() const { return impl_->network_config.use_zeros; }

}  // namespace quorvel
