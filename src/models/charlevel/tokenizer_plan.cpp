// Loading a tokenizer: the bundle, its configuration, lexicon, vocabulary and tensors, checked once.

#include <utility>

#include "bundle/plan_handle.hpp"
#include "bundle/model_assets.hpp"
#include "models/charlevel/tokenizer_impl.hpp"

namespace quorvel {
namespace {

// A key that is absent or holds JSON null counts as missing, so "conv_res": null is accepted.
const detail::JsonValue* present(const detail::JsonValue& object, std::string_view key) {
    const detail::JsonValue* value = object.find(key);
    return (value == nullptr || value->is_null()) ? nullptr : value;
}

}  // namespace

// Everything is checked once, here. The network is built last because it needs the padding id, the
// checked feature width and the vocabulary read before it.
TokenizerPlan::Impl::Impl(std::filesystem::path path, bool verify_checksums)
    : bundle(std::make_shared<ModelBundle>(std::move(path), verify_checksums)) {
    if (bundle->processor() != "tokenize") {
        throw TokenizerModelError("expected a tokenize bundle, got '" + bundle->processor() + "'");
    }
    const detail::JsonValue root = detail::parse_json(bundle->assets_json());
    const detail::JsonValue& config = root.at("config", "assets");
    const detail::JsonValue& vocab = root.at("vocab", "assets");

    // Required keys name their location when missing; a value of the wrong kind names none.
    emb_dim = config.at("emb_dim", "assets.config").as_integer();
    hidden_dim = config.at("hidden_dim", "assets.config").as_integer();
    features.feat_dim = config.at("feat_dim", "assets.config").as_integer();
    rnn_layers = config.at("rnn_layers", "assets.config").as_integer();
    hierarchical = config.at("hierarchical", "assets.config").as_bool();
    use_mwt = config.at("use_mwt", "assets.config").as_bool();
    hier_invtemp = config.at("hier_invtemp", "assets.config").as_number();
    skip_newline = config.at("skip_newline", "assets.config").as_bool();
    output.shorthand = config.at("shorthand", "assets.config").as_string();
    output.lang = config.at("lang", "assets.config").as_string();
    output.language = bundle->language();

    // batch_size may be left out, which keeps the default. Zero or a negative value is refused.
    if (const detail::JsonValue* value = config.find("batch_size")) {
        batch_size = value->as_integer("assets.config.batch_size");
        if (batch_size < 1) throw TokenizerModelError("tokenizer batch size must be positive");
    }
    if (present(config, "charlm_forward_file") != nullptr) {
        throw TokenizerModelError("character-LM tokenizers are not supported by this profile");
    }
    if (present(config, "conv_res") != nullptr) {
        throw TokenizerModelError("convolutional residual tokenizers are not supported");
    }
    // Exactly one LSTM layer and a hierarchical model are required. Any other combination throws.
    if (rnn_layers != 1 || !hierarchical) {
        throw TokenizerModelError("this tokenizer profile requires a one-layer hierarchical model");
    }

    const detail::JsonValue* use_dictionary = config.find("use_dictionary");
    // When use_dictionary is absent or false, neither num_dict_feat nor the lexicon is read.
    if (use_dictionary != nullptr && use_dictionary->as_bool()) {
        features.use_dictionary = true;
        features.num_dict_feat = config.at("num_dict_feat", "assets.config").as_integer();
        if (features.num_dict_feat < 1) {
            throw TokenizerModelError("dictionary tokenizer feature window must be positive");
        }
        // Every lexicon entry must be a string; each one is added to the features' dictionary.
        for (const detail::JsonValue& entry : root.at("lexicon", "assets").as_array("assets.lexicon")) {
            detail::add_lexicon_entry(features, entry.as_string("assets.lexicon[]"));
        }
    }

    for (const detail::JsonValue& name : config.at("feat_funcs", "assets.config").as_array("assets.config.feat_funcs")) {
        features.feat_funcs.push_back(name.as_string("assets.config.feat_funcs[]"));
    }
    // Names are checked only after the whole list is read. The first unknown name is reported.
    for (const std::string& name : features.feat_funcs) {
        if (!detail::is_known_tokenizer_feature(name)) {
            throw TokenizerModelError("unsupported tokenizer feature: " + name);
        }
    }
    // The features' width sizes the first LSTM's input, so a width the list does not give is refused here,
    // before any paragraph.
    const std::int64_t width = detail::feature_width(features);
    // A negative width is refused as well as one that differs from feat_dim.
    if (width < 0 || width != features.feat_dim) {
        throw TokenizerModelError("tokenizer feature dimension does not match feat_funcs");
    }

    unit_ids = detail::read_unit2id(vocab, "assets.vocab", detail::Unit2IdContext::whole_map);
    const auto pad = unit_ids.find("<PAD>");
    const auto unk = unit_ids.find("<UNK>");
    // <PAD> fills padded batch rows and <UNK> stands for units not in the vocabulary, so both must
    // exist.
    if (pad == unit_ids.end() || unk == unit_ids.end()) {
        throw TokenizerModelError("tokenizer vocabulary lacks <PAD> or <UNK>");
    }
    padding_id = pad->second;
    unknown_id = unk->second;

    detail::TokenizerNetworkConfig network_config;
    network_config.padding_id = padding_id;
    network_config.emb_dim = emb_dim;
    network_config.hidden_dim = hidden_dim;
    network_config.feat_dim = features.feat_dim;
    network_config.use_mwt = use_mwt;
    network_config.hier_invtemp = hier_invtemp;
    // The network constructor checks every tensor against these sizes and the vocabulary, so a bad
    // bundle fails at load rather than at the first paragraph.
    network = detail::TokenizerNetwork(*bundle, network_config, unit_ids);
}

// make_plan_impl builds the Impl and takes TokenizerModelError as its error type.
TokenizerPlan::TokenizerPlan(std::filesystem::path model_path, bool verify_checksums)
    : impl_(detail::make_plan_impl<TokenizerModelError, Impl>(std::move(model_path), verify_checksums)) {}

QUORVEL_PLAN_HANDLE(TokenizerPlan)

}  // namespace quorvel
