// Loading a dependency parser: the bundle, its configuration, architecture profile, runtime contract and
// vocabularies.

#include <utility>

#include "bundle/plan_handle.hpp"
#include "models/taggers/depparse_impl.hpp"
#include "models/taggers/tagger_words.hpp"

namespace quorvel {
namespace {

// Thrown for any failed condition of the profile check below, so it names the whole profile rather
// than the condition that failed.
constexpr const char* kArchitecture =
    "unsupported depparse architecture; the native profile requires word/lemma/POS/pretrain embeddings, one "
    "unidirectional character LSTM, a non-reversed GraphParser HighwayLSTM without recurrent dropout, and "
    "standard deep biaffine heads";

// An absent "lower" key gives false, so lookups keep case; a present one is read as a boolean,
// with the path naming it in errors.
bool optional_lower(const detail::JsonValue& vocab, const std::string& path) {
    const detail::JsonValue* lower = vocab.find("lower");
    return lower != nullptr && lower->as_bool(path + ".lower");
}

// One unit-to-id map per component of a composite XPOS vocabulary, keyed by the component's number.
std::vector<detail::Unit2Id> read_composite_xpos(const detail::JsonValue& xpos) {
    const std::string path = "assets.vocab.xpos._unit2id";
    return detail::read_components<DepparseModelError>(
        xpos.at("_unit2id", "assets.vocab.xpos").as_object(path),
        [&](const std::string& key, const detail::JsonValue& value) {
            const std::string context = path + "." + key;
            detail::Unit2Id units;
            // Every id is read as an integer under a path naming its component and unit, such as
            // "assets.vocab.xpos._unit2id.0.NN" for unit NN of component 0.
            for (const auto& [unit, id] : value.as_object(context)) units.emplace(unit, id.as_integer(context + "." + unit));
            return units;
        });
}

}  // namespace

DepparsePlan::Impl::Impl(std::filesystem::path path, bool verify_checksums)
    : bundle(std::make_shared<ModelBundle>(std::move(path), verify_checksums)) {
    // The initializer has already opened the bundle; one made for another processor is refused
    // before its assets are parsed.
    if (bundle->processor() != "depparse") {
        throw DepparseModelError("expected a depparse bundle, got '" + bundle->processor() + "'");
    }
    // The parsed assets stay local: the vocabularies are copied out below, and the network reads
    // the same root when it is built at the end.
    const detail::JsonValue root = detail::parse_json(bundle->assets_json());
    const detail::JsonValue& config = root.at("config", "assets");

    detail::DepparseNetworkConfig net;
    net.word_emb_dim = detail::config_int(config, "word_emb_dim");
    net.tag_emb_dim = detail::config_int(config, "tag_emb_dim");
    net.transformed_dim = detail::config_int(config, "transformed_dim");
    net.char_emb_dim = detail::config_int(config, "char_emb_dim");
    net.char_hidden_dim = detail::config_int(config, "char_hidden_dim");
    net.hidden_dim = detail::config_int(config, "hidden_dim");
    net.num_layers = detail::config_int(config, "num_layers");
    // Unlike the sizes around it, batch_size falls back to 5000 when absent.
    net.batch_size = detail::config_int_or(config, "batch_size", 5000);
    // Read only for the profile check below; it is never stored in net.
    const std::int64_t deep_biaff_hidden_dim = detail::config_int(config, "deep_biaff_hidden_dim");
    net.linearization = detail::config_bool(config, "linearization");
    net.distance = detail::config_bool(config, "distance");
    charlm = net.charlm = detail::config_bool(config, "charlm");
    const detail::JsonValue* bert = config.find("bert_model");
    // A "bert_model" key holding null counts the same as no key, meaning no transformer.
    has_transformer = net.has_transformer = bert != nullptr && !bert->is_null();

    // One conjunction decides the profile. The character-LSTM depth and dropout are read only
    // without a charLM, because the || short-circuits. use_upos, use_xpos and use_ufeats count as
    // on when absent, and every size must pass is_config_size.
    const bool profile =
        detail::config_bool(config, "char") && detail::config_bool(config, "pretrain") &&
        !detail::config_bool(config, "char_bidirectional") && !detail::config_bool(config, "use_arc_embedding") &&
        !detail::config_bool(config, "reversed") && detail::config_bool_or(config, "use_upos", true) &&
        detail::config_bool_or(config, "use_xpos", true) && detail::config_bool_or(config, "use_ufeats", true) &&
        (charlm || (detail::config_int(config, "char_num_layers") == 1 &&
                    detail::config_number(config, "char_rec_dropout") == 0.0)) &&
        detail::config_number(config, "rec_dropout") == 0.0 && detail::is_config_size(net.word_emb_dim) &&
        detail::is_config_size(net.tag_emb_dim) && detail::is_config_size(net.transformed_dim) &&
        detail::is_config_size(net.char_emb_dim) && detail::is_config_size(net.char_hidden_dim) &&
        detail::is_config_size(net.hidden_dim) && detail::is_config_size(net.num_layers) &&
        detail::is_config_size(net.batch_size) && detail::is_config_size(deep_biaff_hidden_dim);
    if (!profile) throw DepparseModelError(kArchitecture);

    // The contract must be exactly the string duplicated_pos_emb; any other value stops loading.
    const std::string& contract = root.at("runtime_contract", "assets")
                                      .at("depparse_ufeats_input", "assets.runtime_contract")
                                      .as_string("assets.runtime_contract.depparse_ufeats_input");
    if (contract != "duplicated_pos_emb") {
        throw DepparseModelError(
            "unsupported depparse UFeats input contract; released Vensil 1.14 checkpoints require duplicated_pos_emb");
    }

    const detail::JsonValue& vocab = root.at("vocab", "assets");
    const std::string& xpos_class = vocab.at("_key2class", "assets.vocab")
                                        .at("xpos", "assets.vocab._key2class")
                                        .as_string("assets.vocab._key2class.xpos");
    // WordVocab means one plain XPOS map; XPOSVocab means a composite read as separate component
    // maps.
    if (xpos_class != "WordVocab" && xpos_class != "XPOSVocab") {
        throw DepparseModelError("unsupported XPOS vocabulary class: " + xpos_class);
    }
    xpos_composite = xpos_class == "XPOSVocab";
    const detail::JsonValue& word = vocab.at("word", "assets.vocab");
    word_vocab = detail::read_unit2id(word, "assets.vocab.word");
    word_lower = optional_lower(word, "assets.vocab.word");
    const detail::JsonValue& lemma = vocab.at("lemma", "assets.vocab");
    lemma_vocab = detail::read_unit2id(lemma, "assets.vocab.lemma");
    lemma_lower = optional_lower(lemma, "assets.vocab.lemma");
    char_vocab = detail::read_unit2id(vocab.at("char", "assets.vocab"), "assets.vocab.char");
    upos_vocab = detail::read_unit2id(vocab.at("upos", "assets.vocab"), "assets.vocab.upos");
    const detail::JsonValue& xpos = vocab.at("xpos", "assets.vocab");
    // Only one XPOS form is filled: the composite branch sets the separator and component maps,
    // the plain branch the single map and xpos_ignore.
    if (xpos_composite) {
        xpos_sep = detail::composite_xpos_separator<DepparseModelError>(xpos);
        xpos_component_vocabs = read_composite_xpos(xpos);
    } else {
        xpos_vocab = detail::read_unit2id(xpos, "assets.vocab.xpos");
        xpos_ignore = detail::plain_xpos_ignores_empty(xpos);
    }
    // The pretrained vocabulary sits at the assets root, beside vocab rather than inside it.
    pretrain_vocab = detail::read_unit2id(root.at("pretrain_vocab", "assets"), "assets.pretrain_vocab");
    deprel_labels = detail::read_id2unit(vocab.at("deprel", "assets.vocab"), "assets.vocab.deprel");
    const detail::JsonValue& feats = vocab.at("feats", "assets.vocab");
    // Features must be both keyed and separated by '|'; either failing gives the same error.
    if (!feats.at("keyed", "assets.vocab.feats").as_bool("assets.vocab.feats.keyed") ||
        feats.at("sep", "assets.vocab.feats").as_string("assets.vocab.feats.sep") != "|") {
        throw DepparseModelError("the native depparse profile requires keyed, pipe-separated morphological features");
    }
    // The feature count is the number of members of the feature id table, whatever their values.
    net.feature_count =
        feats.at("_id2unit", "assets.vocab.feats").as_object("assets.vocab.feats._id2unit").size();
    // Labels 0 to 3 are reserved ids, so groups start at index 4. A 40-label vocabulary gives 36
    // groups, with label_groups[i] belonging to label i + 4.
    for (std::size_t c = 4; c < deprel_labels.size(); ++c) label_groups.push_back(detail::relation_group(deprel_labels[c]));

    // Every id a lookup can give must be a row of its table (whose rows the vocabulary's size fixes), the
    // unknown id 1, the empty id 2 and the root's 3 included; the relation scorer needs a class to predict.
    const auto fits = [](const detail::Unit2Id& vocabulary) {
        // The vocabulary's own size is given as its table's row count. The last argument is 4
        // here, against the entity tagger's 2, since these vocabularies also reserve the empty and
        // root ids.
        return detail::ids_fit(vocabulary, static_cast<std::int64_t>(vocabulary.size()), 4);
    };
    // More than 4 labels are required so at least one non-reserved relation remains for the scorer
    // and for label_groups.
    if (!fits(word_vocab) || !fits(lemma_vocab) || !fits(upos_vocab) || !fits(pretrain_vocab) ||
        deprel_labels.size() <= 4) {
        throw DepparseModelError("depparse tensor dimensions disagree with bundled configuration or vocabularies");
    }
    if (!xpos_composite && !fits(xpos_vocab)) {
        throw DepparseModelError("XPOS embedding dimensions disagree with its vocabulary");
    }
    for (const detail::Unit2Id& component : xpos_component_vocabs) {
        if (!fits(component)) throw DepparseModelError("composite XPOS embedding dimensions disagree with its vocabulary");
    }
    // The character table is checked only without a charLM, matching the profile check, which
    // reads character-LSTM settings only in that case.
    if (!charlm && !fits(char_vocab)) {
        throw DepparseModelError("depparse character tensor dimensions disagree with its vocabulary");
    }

    net.xpos_composite = xpos_composite;
    net.word_vocab = word_vocab.size();
    net.lemma_vocab = lemma_vocab.size();
    net.char_vocab = char_vocab.size();
    net.upos_vocab = upos_vocab.size();
    net.pretrain_vocab = pretrain_vocab.size();
    // Only one of these XPOS sizes comes from a map read above; the other container was left
    // untouched by the branch that chose the XPOS form.
    net.xpos_vocab = xpos_vocab.size();
    for (const detail::Unit2Id& component : xpos_component_vocabs) net.xpos_component_sizes.push_back(component.size());
    net.relation_labels = deprel_labels.size();
    // Built last, once every size in net is known; it receives the bundle and the full assets
    // root.
    network = detail::DepparseNetwork(bundle, net, root);
}

DepparsePlan::DepparsePlan(std::filesystem::path model_path, bool verify_checksums)
    : impl_(detail::make_plan_impl<DepparseModelError, Impl>(std::move(model_path), verify_checksums)) {}

QUORVEL_PLAN_HANDLE(DepparsePlan)

}  // namespace quorvel
