// Loading an entity tagger: the bundle, its configuration, architecture profile and vocabularies.

#include <utility>

#include "bundle/plan_handle.hpp"
#include "models/taggers/ner_impl.hpp"
#include "models/taggers/tagger_words.hpp"

namespace quorvel {
namespace {

// Thrown for any failed condition of the profile check below, whichever one it is.
constexpr const char* kArchitecture =
    "unsupported NER architecture; the native profile requires static and delta word embeddings, a "
    "bidirectional character LSTM without recurrent dropout, and a standard bidirectional tagger LSTM";

// An absent "lower" key means the vocabulary keeps case; a present one is read as a boolean.
bool optional_lower(const detail::JsonValue& vocab, const std::string& path) {
    const detail::JsonValue* lower = vocab.find("lower");
    return lower != nullptr && lower->as_bool(path + ".lower");
}

// Tag columns keyed by their decimal number, each a list of tags by id.
std::vector<detail::Id2Unit> read_tag_columns(const detail::JsonValue& vocab) {
    const std::string path = "assets.vocab.tag._id2unit";
    const detail::JsonValue::Object& members =
        vocab.at("tag", "assets.vocab").at("_id2unit", "assets.vocab.tag").as_object(path);
    // One slot per member: with N members, the keys must be exactly 0 to N-1, in any order.
    std::vector<detail::Id2Unit> columns(members.size());
    std::vector<bool> filled(members.size(), false);
    for (const auto& [key, value] : members) {
        std::size_t used = 0;
        unsigned long long number = 0;
        try {
            // Parsed base 10; used counts the characters consumed, so the check below can refuse
            // trailing text.
            number = std::stoull(key, &used, 10);
        } catch (const std::exception&) {
            throw NERModelError("NER tag vocabulary column is not numeric: '" + key + "'");
        }
        // Each key must parse whole, fall below N and not repeat, so N keys fill every slot. For
        // example, keys "0" and "2" of two members fail on 2 >= 2.
        if (used != key.size() || number >= members.size() || filled[number]) {
            throw NERModelError("NER tag vocabulary columns are not contiguous");
        }
        filled[number] = true;
        const std::string context = path + "." + key;
        // A tag's id is its position in the column's array.
        for (const detail::JsonValue& tag : value.as_array(context)) columns[number].push_back(tag.as_string(context + "[]"));
    }
    return columns;
}

}  // namespace

NERPlan::Impl::Impl(std::filesystem::path path, bool verify_checksums)
    : bundle(std::make_shared<ModelBundle>(std::move(path), verify_checksums)) {
    // A bundle made for another processor is refused before its assets are parsed.
    if (bundle->processor() != "ner") throw NERModelError("expected an NER bundle, got '" + bundle->processor() + "'");
    const detail::JsonValue root = detail::parse_json(bundle->assets_json());
    const detail::JsonValue& config = root.at("config", "assets");

    detail::NERNetworkConfig net;
    net.word_emb_dim = detail::config_int(config, "word_emb_dim");
    net.char_emb_dim = detail::config_int(config, "char_emb_dim");
    net.char_hidden_dim = detail::config_int(config, "char_hidden_dim");
    net.char_num_layers = detail::config_int(config, "char_num_layers");
    net.hidden_dim = detail::config_int(config, "hidden_dim");
    net.num_layers = detail::config_int(config, "num_layers");
    // Kept in the plan to pick the decoded column's strings, and in net to pick that column's
    // classifier and transitions.
    predict_tagset = net.predict_tagset = detail::config_int(config, "predict_tagset");
    // Absent keys fall back: lowercase on; char_lowercase, input_transform, connect_output_layers
    // and charlm off.
    lowercase = detail::config_bool_or(config, "lowercase", true);
    char_lowercase = detail::config_bool_or(config, "char_lowercase", false);
    net.input_transform = detail::config_bool_or(config, "input_transform", false);
    net.connect_output_layers = detail::config_bool_or(config, "connect_output_layers", false);
    charlm = net.charlm = detail::config_bool_or(config, "charlm", false);
    const bool has_char = detail::config_bool_or(config, "char", false);
    // A character model must be configured even when a charLM is used, and char_rec_dropout is
    // read and must be zero either way.
    if (!has_char || !detail::is_config_size(net.word_emb_dim) || !detail::is_config_size(net.char_emb_dim) ||
        !detail::is_config_size(net.char_hidden_dim) || !detail::is_config_size(net.char_num_layers) ||
        !detail::is_config_size(net.hidden_dim) || !detail::is_config_size(net.num_layers) ||
        detail::config_number(config, "char_rec_dropout") != 0.0) {
        throw NERModelError(kArchitecture);
    }
    const detail::JsonValue* bert = config.find("bert_model");
    // A null bert_model counts the same as an absent one.
    has_transformer = net.has_transformer = bert != nullptr && !bert->is_null();
    const detail::JsonValue* scheme = config.find("scheme");
    // An absent or null scheme is accepted; only a string other than bioes is refused.
    if (scheme != nullptr && !scheme->is_null() && scheme->as_string("assets.config.scheme") != "bioes") {
        throw NERModelError("the native NER profile requires BIOES tags");
    }

    const detail::JsonValue& vocab = root.at("vocab", "assets");
    const detail::JsonValue& classes = vocab.at("_key2class", "assets.vocab");
    // Each of the four vocabularies must be of exactly the listed class; any mismatch gives one
    // error.
    const std::pair<const char*, const char*> layout[] = {
        {"char", "CharVocab"}, {"word", "PretrainedWordVocab"}, {"delta", "WordVocab"}, {"tag", "CompositeVocab"}};
    for (const auto& [key, expected] : layout) {
        if (classes.at(key, "assets.vocab._key2class").as_string() != expected) {
            throw NERModelError("unsupported NER vocabulary layout");
        }
    }
    const detail::JsonValue& word = vocab.at("word", "assets.vocab");
    const detail::JsonValue& delta = vocab.at("delta", "assets.vocab");
    word_vocab = detail::read_unit2id(word, "assets.vocab.word");
    delta_vocab = detail::read_unit2id(delta, "assets.vocab.delta");
    char_vocab = detail::read_unit2id(vocab.at("char", "assets.vocab"), "assets.vocab.char");
    word_lower = optional_lower(word, "assets.vocab.word");
    delta_lower = optional_lower(delta, "assets.vocab.delta");
    tag_columns = read_tag_columns(vocab);
    // Checked before any use as an index, since decoding and the network both index columns by it.
    if (predict_tagset < 0 || predict_tagset >= static_cast<std::int64_t>(tag_columns.size())) {
        throw NERModelError("NER predict_tagset is out of range");
    }

    // Every id a lookup can give must be a row of its table (whose rows the vocabulary's size fixes), the
    // unknown id 1 and the delta's 0 included. Decoding reads the first real tag for the four reserved ids,
    // so the decoded column needs one.
    if (!detail::ids_fit(word_vocab, static_cast<std::int64_t>(word_vocab.size()), 2) ||
        !detail::ids_fit(delta_vocab, static_cast<std::int64_t>(delta_vocab.size()), 2)) {
        throw NERModelError("NER embedding dimensions disagree with bundled vocabularies");
    }
    // As in the network, the character table matters only without a charLM.
    if (!charlm && !detail::ids_fit(char_vocab, static_cast<std::int64_t>(char_vocab.size()), 2)) {
        throw NERModelError("NER character embedding dimensions disagree with its vocabulary");
    }
    if (tag_columns[static_cast<std::size_t>(predict_tagset)].size() <= 4) {
        throw NERModelError("NER classifier dimensions disagree with tag vocabulary");
    }

    net.word_vocab = word_vocab.size();
    net.delta_vocab = delta_vocab.size();
    net.char_vocab = char_vocab.size();
    // Every column's size is passed, because the network declares and checks each column's
    // tensors, not only the decoded one's.
    for (const detail::Id2Unit& column : tag_columns) net.column_sizes.push_back(column.size());
    // Built last, once all sizes in net are set; the network checks tensor shapes against these
    // sizes and reads the same assets root.
    network = detail::NERNetwork(bundle, net, root);
}

NERPlan::NERPlan(std::filesystem::path model_path, bool verify_checksums)
    : impl_(detail::make_plan_impl<NERModelError, Impl>(std::move(model_path), verify_checksums)) {}

QUORVEL_PLAN_HANDLE(NERPlan)

}  // namespace quorvel
