// Loading an expander: mode flags, the expansion dictionary, the character vocabulary and the model of
// its mode.

#include <utility>

#include "bundle/plan_handle.hpp"
#include "bundle/model_assets.hpp"
#include "models/seq2seq/mwt_impl.hpp"

namespace quorvel {

MWTPlan::Impl::Impl(std::filesystem::path path, bool verify_checksums)
    : bundle(std::make_shared<ModelBundle>(path, verify_checksums)) {
    if (bundle->processor() != "mwt") throw MWTModelError("expected an MWT bundle, got '" + bundle->processor() + "'");
    const detail::JsonValue root = detail::parse_json(bundle->assets_json());
    const detail::JsonValue& config = root.at("config", "assets");
    // The flags and sizes name their key when missing, but not when mistyped.
    dict_only = config.at("dict_only", "assets.config").as_bool();
    ensemble_dict = config.at("ensemble_dict", "assets.config").as_bool();
    const detail::JsonValue* exact = config.find("force_exact_pieces");
    force_exact_pieces = exact != nullptr && !exact->is_null() && exact->as_bool();
    detail::MWTNetworkConfig network_config;
    network_config.vocab_size = config.at("vocab_size", "assets.config").as_integer();
    network_config.hidden_dim = config.at("hidden_dim", "assets.config").as_integer();
    network_config.num_layers = config.at("num_layers", "assets.config").as_integer();

    for (const auto& [token, expansion] : root.at("expansion_dict", "assets").as_object("assets.expansion_dict")) {
        expansion_dict.emplace(token, expansion.as_string("assets.expansion_dict"));
    }
    char_vocab = detail::read_unit2id(root.at("vocab", "assets"), "assets.vocab", detail::Unit2IdContext::whole_map);

    if (dict_only) return;
    if (force_exact_pieces) {
        classifier = std::make_unique<detail::MWTBoundaryNetwork>(*bundle, network_config);
        // Every id the classifier embeds is a row of its table: the vocabulary's, and the unknown, start and
        // end ids it looks up itself.
        if (!detail::ids_fit(char_vocab, network_config.vocab_size, 4)) {
            throw MWTModelError("MWT tensor has an unexpected shape: 'embedding.weight'");
        }
    } else {
        seq2seq = std::make_unique<Seq2SeqPlan>(std::move(path), verify_checksums);
    }
}

MWTPlan::MWTPlan(std::filesystem::path model_path, bool verify_checksums)
    : impl_(detail::make_plan_impl<MWTModelError, Impl>(std::move(model_path), verify_checksums)) {}

QUORVEL_PLAN_HANDLE(MWTPlan)
std::string MWTPlan::expand(const std::string& token) const { return impl_->expand(token); }

}  // namespace quorvel
