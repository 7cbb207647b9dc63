// Loading a part-of-speech tagger: the bundle, its configuration, architecture profile and vocabularies.

#include <utility>

#include "bundle/plan_handle.hpp"
#include "models/taggers/pos_impl.hpp"
#include "models/taggers/tagger_words.hpp"

namespace quorvel {
namespace {

// Message thrown for any configuration that fails the profile check below; it does not say which
// key failed.
constexpr const char* kArchitecture =
    "unsupported POS architecture; the native profile requires word/pretrain embeddings, one unidirectional "
    "character LSTM, a non-shared HighwayLSTM, and no recurrent dropout";

// The composite XPOS vocabulary: one value list per component, keyed by the component's number.
std::vector<detail::Id2Unit> read_composite_xpos(const detail::JsonValue& xpos) {
    // Only used to label errors, extended per component key, e.g. "assets.vocab.xpos._id2unit.0[]"
    // for a non-string item.
    const std::string path = "assets.vocab.xpos._id2unit";
    // Each member must be an array of strings, read in array order; the keys become the list
    // positions, so members keyed "1" and "0" come back as [list of "0", list of "1"], and "0",
    // "2" throws for the gap.
    return detail::read_components<POSModelError>(
        xpos.at("_id2unit", "assets.vocab.xpos").as_object(path),
        [&](const std::string& key, const detail::JsonValue& value) {
            detail::Id2Unit values;
            const std::string context = path + "." + key;
            for (const detail::JsonValue& item : value.as_array(context)) values.push_back(item.as_string(context + "[]"));
            return values;
        });
}

}  // namespace

// The bundle is built in the member initialiser, so a bad path or checksum fails before any JSON
// is read; everything after works from the one parsed assets document and fills this Impl's
// fields.
POSPlan::Impl::Impl(std::filesystem::path path, bool verify_checksums)
    : bundle(std::make_shared<ModelBundle>(std::move(path), verify_checksums)) {
    // Checked before the assets are parsed, so a bundle of another processor never reaches the
    // configuration checks.
    if (bundle->processor() != "pos") throw POSModelError("expected a POS bundle, got '" + bundle->processor() + "'");
    const detail::JsonValue root = detail::parse_json(bundle->assets_json());
    const detail::JsonValue& config = root.at("config", "assets");

    // Collects the configuration here; the vocabulary sizes are added only after every vocabulary
    // check, just before the network is built.
    detail::POSNetworkConfig net;
    net.word_emb_dim = detail::config_int(config, "word_emb_dim");
    net.transformed_dim = detail::config_int(config, "transformed_dim");
    net.char_emb_dim = detail::config_int(config, "char_emb_dim");
    net.char_hidden_dim = detail::config_int(config, "char_hidden_dim");
    net.hidden_dim = detail::config_int(config, "hidden_dim");
    net.num_layers = detail::config_int(config, "num_layers");
    net.tag_emb_dim = detail::config_int(config, "tag_emb_dim");
    // Only these two keys fall back to a default (250 and 5000) when absent; they must still come
    // out positive in the profile check.
    net.batch_size = detail::config_int_or(config, "batch_size", 250);
    net.batch_maximum_tokens = detail::config_int_or(config, "batch_maximum_tokens", 5000);
    net.charlm_transform_dim = detail::config_int(config, "charlm_transform_dim");
    // The same flag is kept on the plan and on the network configuration; the later character
    // vocabulary check depends on it.
    charlm = net.charlm = detail::config_bool(config, "charlm");

    // Every condition must hold. The character layer count and character recurrent dropout are
    // checked only without a character language model, and charlm_transform_dim is only compared
    // with kMaxConfigSize, not passed through is_config_size.
    const bool profile =
        detail::config_bool(config, "char") && detail::config_bool(config, "pretrain") &&
        !detail::config_bool(config, "char_bidirectional") && !detail::config_bool(config, "share_hid") &&
        (charlm || (detail::config_int(config, "char_num_layers") == 1 &&
                    detail::config_number(config, "char_rec_dropout") == 0.0)) &&
        detail::config_number(config, "rec_dropout") == 0.0 && detail::is_config_size(net.word_emb_dim) &&
        detail::is_config_size(net.transformed_dim) && detail::is_config_size(net.char_emb_dim) &&
        detail::is_config_size(net.char_hidden_dim) && detail::is_config_size(net.hidden_dim) &&
        detail::is_config_size(net.num_layers) && detail::is_config_size(net.tag_emb_dim) && net.batch_size > 0 &&
        net.batch_maximum_tokens > 0 && net.charlm_transform_dim <= detail::kMaxConfigSize;
    if (!profile) throw POSModelError(kArchitecture);
    // An absent "bert_model" and a JSON null both mean no transformer.
    const detail::JsonValue* bert = config.find("bert_model");
    has_transformer = net.has_transformer = bert != nullptr && !bert->is_null();

    const detail::JsonValue& vocab = root.at("vocab", "assets");
    // The XPOS class is read first, so an unsupported class fails before any vocabulary is loaded.
    const std::string& xpos_class = vocab.at("_key2class", "assets.vocab").at("xpos", "assets.vocab._key2class").as_string();
    if (xpos_class != "WordVocab" && xpos_class != "XPOSVocab") {
        throw POSModelError("unsupported XPOS vocabulary class: " + xpos_class);
    }
    const detail::JsonValue& word = vocab.at("word", "assets.vocab");
    word_vocab = detail::read_unit2id(word, "assets.vocab.word");
    // "lower" is optional; when absent, word_lower is left unchanged.
    if (const detail::JsonValue* lower = word.find("lower")) word_lower = lower->as_bool("assets.vocab.word.lower");
    char_vocab = detail::read_unit2id(vocab.at("char", "assets.vocab"), "assets.vocab.char");
    upos_vocab = detail::read_id2unit(vocab.at("upos", "assets.vocab"), "assets.vocab.upos");
    xpos_composite = xpos_class == "XPOSVocab";
    const detail::JsonValue& xpos = vocab.at("xpos", "assets.vocab");
    // Exactly one XPOS form is filled: the separator and component lists when composite, else the
    // flat list and its ignore flag.
    if (xpos_composite) {
        xpos_sep = detail::composite_xpos_separator<POSModelError>(xpos);
        xpos_component_vocabs = read_composite_xpos(xpos);
    } else {
        xpos_vocab = detail::read_id2unit(xpos, "assets.vocab.xpos");
        xpos_ignore = detail::plain_xpos_ignores_empty(xpos);
    }
    // The pretrained vocabulary sits at the assets root, not under "vocab".
    pretrain_vocab = detail::read_unit2id(root.at("pretrain_vocab", "assets"), "assets.pretrain_vocab");
    const detail::JsonValue& feats = vocab.at("feats", "assets.vocab");
    if (!feats.at("keyed", "assets.vocab.feats").as_bool("assets.vocab.feats.keyed") ||
        feats.at("sep", "assets.vocab.feats").as_string("assets.vocab.feats.sep") != "|") {
        throw POSModelError("the native POS profile requires keyed, pipe-separated morphological features");
    }
    const std::string feature_path = "assets.vocab.feats._id2unit";
    // Features are kept in the order the object yields them, and that order numbers them in the
    // error message below.
    for (const auto& [name, values] : feats.at("_id2unit", "assets.vocab.feats").as_object(feature_path)) {
        detail::Id2Unit list;
        const std::string context = feature_path + "." + name;
        for (const detail::JsonValue& item : values.as_array(context)) list.push_back(item.as_string(context + "[]"));
        feature_vocabs.emplace_back(name, std::move(list));
    }

    // Every id a lookup can give must be a row of its table (whose rows the vocabulary's size fixes), the
    // unknown id 1 included, and every classifier needs a class to predict.
    if (!detail::ids_fit(word_vocab, static_cast<std::int64_t>(word_vocab.size()), 2) ||
        !detail::ids_fit(pretrain_vocab, static_cast<std::int64_t>(pretrain_vocab.size()), 2) || upos_vocab.empty()) {
        throw POSModelError("POS tensor dimensions disagree with bundled vocabularies");
    }
    // For a composite vocabulary xpos_vocab stays empty, so only the plain form is checked here
    // and each component below.
    if (!xpos_composite && xpos_vocab.empty()) throw POSModelError("XPOS tensor dimensions disagree with its vocabulary");
    for (const detail::Id2Unit& component : xpos_component_vocabs) {
        if (component.empty()) throw POSModelError("composite XPOS tensor dimensions disagree with its vocabulary");
    }
    // The character vocabulary is checked only when there is no character language model.
    if (!charlm && !detail::ids_fit(char_vocab, static_cast<std::int64_t>(char_vocab.size()), 2)) {
        throw POSModelError("POS character tensor dimensions disagree with its vocabulary");
    }
    for (std::size_t f = 0; f < feature_vocabs.size(); ++f) {
        if (feature_vocabs[f].second.empty()) {
            // Feature index f names its tensor, e.g. the third feature reports
            // 'ufeats_clf.2.W_bilin.weight'.
            throw POSModelError("POS tensor has an unexpected shape: 'ufeats_clf." + std::to_string(f) + ".W_bilin.weight'");
        }
    }

    net.xpos_composite = xpos_composite;
    net.word_vocab = word_vocab.size();
    net.char_vocab = char_vocab.size();
    net.pretrain_vocab = pretrain_vocab.size();
    net.upos_vocab = upos_vocab.size();
    // Zero for a composite vocabulary, whose sizes go into xpos_component_sizes instead.
    net.xpos_vocab = xpos_vocab.size();
    for (const detail::Id2Unit& component : xpos_component_vocabs) net.xpos_component_sizes.push_back(component.size());
    for (const auto& feature : feature_vocabs) net.feature_sizes.push_back(feature.second.size());
    // Built last, from the completed configuration, the shared bundle and the whole assets
    // document.
    network = detail::POSNetwork(bundle, net, root);
}

// Construction goes through make_plan_impl with POSModelError as the error type.
POSPlan::POSPlan(std::filesystem::path model_path, bool verify_checksums)
    : impl_(detail::make_plan_impl<POSModelError, Impl>(std::move(model_path), verify_checksums)) {}

QUORVEL_PLAN_HANDLE(POSPlan)

}  // namespace quorvel
