// Loading a constituency parser: the bundle, its architecture profile, runtime contract, transition table
// and vocabularies, checked once.

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "bundle/plan_handle.hpp"
#include "models/structure/constituency_impl.hpp"
#include "models/structure/structure_vocabulary.hpp"

namespace quorvel {
namespace {

// Each check reads one key and the && chain stops at the first mismatch, so later keys are read
// only when every earlier one matched; any mismatch leads to the one error below, which does not
// name the key that differed.
void check_architecture(const detail::JsonValue& config) {
    const bool supported = detail::require_config_string(config, "transition_scheme") == "IN_ORDER" &&
                           detail::require_config_string(config, "constituency_composition") == "MAX" &&
                           detail::require_config_string(config, "transition_stack") == "LSTM" &&
                           detail::require_config_string(config, "constituent_stack") == "LSTM" &&
                           detail::require_config_string(config, "nonlinearity") == "relu" &&
                           detail::config_int(config, "num_tree_lstm_layers") == 1 &&
                           detail::config_int(config, "maxout_k") == 0 &&
                           detail::config_int(config, "pattn_num_layers") == 0 &&
                           !detail::config_bool(config, "use_rattn") && !detail::config_bool(config, "use_peft");
    if (!supported) {
        throw ConstituencyModelError(
            "unsupported constituency architecture; the native profile requires IN_ORDER/MAX/LSTM with ReLU, one "
            "tree layer, ordinary output layers, and no parser attention or PEFT");
    }
}

// Transitions keep the order the assets list them in, and the table's size becomes
// network_config.transitions; the context strings such as "assets.transitions[3].kind" label
// whatever error the JSON accessors raise.
std::vector<detail::ConstituencyTransition> read_transitions(const detail::JsonValue& root) {
    std::vector<detail::ConstituencyTransition> transitions;
    const detail::JsonValue::Array& items = root.at("transitions", "assets").as_array("assets.transitions");
    // These flags only record that at least one Shift and one Close appeared; repeats of either
    // are accepted.
    bool shift = false;
    bool close = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string context = "assets.transitions[" + std::to_string(i) + "]";
        const std::string& kind = items[i].at("kind", context).as_string(context + ".kind");
        detail::ConstituencyTransition transition;
        if (kind == "shift") {
            transition.kind = detail::TransitionKind::Shift;
            shift = true;
        } else if (kind == "close") {
            transition.kind = detail::TransitionKind::Close;
            close = true;
        } else if (kind == "open") {
            transition.kind = detail::TransitionKind::Open;
            // The index is kept as given; the constructor later turns the largest one into the
            // number of dummy rows the Opens push.
            transition.open_index = items[i].at("open_index", context).as_integer(context + ".open_index");
            const std::string labels_context = context + ".labels";
            for (const detail::JsonValue& label : items[i].at("labels", context).as_array(labels_context)) {
                transition.labels.push_back(label.as_string(labels_context + "[]"));
            }
            // An Open with open_index -1, or with an empty "labels" array, fails here rather than
            // reaching the network.
            if (transition.open_index < 0 || transition.labels.empty()) {
                throw ConstituencyModelError("constituency Open transition is incomplete");
            }
        } else {
            throw ConstituencyModelError("unknown constituency transition kind: '" + kind + "'");
        }
        transitions.push_back(std::move(transition));
    }
    // An empty table, or one holding only Opens, fails here after every entry has been read.
    if (!shift || !close) throw ConstituencyModelError("constituency transition table is incomplete");
    return transitions;
}

}  // namespace

// The steps run in a fixed order: network_config and rules are filled first, the network is built
// from them, and only then is rules.dummy_rows copied back from it.
ConstituencyPlan::Impl::Impl(std::filesystem::path path, bool verify_checksums)
    : bundle(std::make_shared<ModelBundle>(std::move(path), verify_checksums)) {
    if (bundle->processor() != "constituency") {
        throw ConstituencyModelError("expected a constituency bundle, got '" + bundle->processor() + "'");
    }
    const detail::JsonValue root = detail::parse_json(bundle->assets_json());
    const detail::JsonValue& config = root.at("config", "assets");
    check_architecture(config);

    // "EVERYTHING" turns boundary vectors on, "NONE" keeps the default false, and any other value
    // is refused.
    const std::string& boundary = detail::require_config_string(config, "sentence_boundary_vectors");
    if (boundary == "EVERYTHING") {
        network_config.boundary_vectors = true;
    } else if (boundary != "NONE") {
        throw ConstituencyModelError("unsupported constituency sentence boundary profile: '" + boundary + "'");
    }

    network_config.hidden_size = detail::config_int(config, "hidden_size");
    network_config.transition_hidden_size = detail::config_int(config, "transition_hidden_size");
    network_config.tag_embedding_dim = detail::config_int(config, "tag_embedding_dim");
    network_config.transition_embedding_dim = detail::config_int(config, "transition_embedding_dim");
    network_config.delta_embedding_dim = detail::config_int(config, "delta_embedding_dim");
    network_config.num_lstm_layers = detail::config_int(config, "num_lstm_layers");
    network_config.num_output_layers = detail::config_int(config, "num_output_layers");
    // Sizes beyond any real model are refused with them: nothing may be sized by a bundle's number unchecked.
    if (!detail::is_config_size(network_config.hidden_size) || !detail::is_config_size(network_config.transition_hidden_size) ||
        network_config.tag_embedding_dim < 0 || network_config.tag_embedding_dim > detail::kMaxConfigSize ||
        !detail::is_config_size(network_config.transition_embedding_dim) || !detail::is_config_size(network_config.delta_embedding_dim) ||
        !detail::is_config_size(network_config.num_lstm_layers) || !detail::is_config_size(network_config.num_output_layers)) {
        throw ConstituencyModelError("constituency model dimensions must be positive");
    }

    // The tag source decides whether collect reads each word's XPOS or its UPOS; only "xpos" and
    // "upos" are accepted.
    const std::string& tag_source = root.at("runtime_contract", "assets")
                                        .at("tag_source", "assets.runtime_contract")
                                        .as_string("assets.runtime_contract.tag_source");
    if (tag_source == "xpos") {
        uses_xpos = true;
    } else if (tag_source != "upos") {
        throw ConstituencyModelError("unsupported constituency tag source: '" + tag_source + "'");
    }

    rules.unary_limit = root.at("unary_limit", "assets").as_integer("assets.unary_limit");
    // A chain beyond any real tree is a limit no model has: such a parser would open and close constituents
    // until its transition limit, so it is refused with the limit's own range check.
    if (rules.unary_limit < 0 || rules.unary_limit > detail::kMaxConfigSize) {
        throw ConstituencyModelError("constituency unary limit cannot be negative");
    }
    // Root labels go into a set, so repeated labels collapse into one entry, and an empty list is
    // refused.
    for (const detail::JsonValue& label : root.at("root_labels", "assets").as_array("assets.root_labels")) {
        rules.root_labels.insert(label.as_string("assets.root_labels[]"));
    }
    if (rules.root_labels.empty()) throw ConstituencyModelError("constituency model has no root labels");
    rules.transitions = read_transitions(root);
    network_config.transitions = static_cast<std::int64_t>(rules.transitions.size());
    // The largest Open index plus one becomes open_rows, starting from zero; for example, Opens
    // with indices 0 and 4 give 5 rows.
    for (const detail::ConstituencyTransition& transition : rules.transitions) {
        // No table could hold the row after the largest index.
        const std::int64_t rows = transition.open_index < INT64_MAX ? transition.open_index + 1 : INT64_MAX;
        network_config.open_rows = std::max(network_config.open_rows, rows);
    }

    // The ids are kept for lookup, and the row count, the largest id plus one, sizes the network's
    // delta embedding table.
    detail::ListVocabulary delta =
        detail::read_list_vocabulary(root.at("delta_words", "assets"), "assets.delta_words", 2);
    delta_vocab = std::move(delta.ids);
    network_config.delta_rows = delta.rows;
    // Tag ids follow the same pattern as the delta words, and their row count sizes the tag
    // embedding table.
    detail::ListVocabulary tags = detail::read_list_vocabulary(root.at("tags", "assets"), "assets.tags", 2);
    tag_vocab = std::move(tags.ids);
    network_config.tag_rows = tags.rows;

    // The pretrained vocabulary's row count becomes pretrain_rows; its two messages are the errors
    // the reader raises on bad PAD/UNK ids or on a row mismatch.
    pretrain = detail::read_pretrain_vocabulary<ConstituencyModelError>(
        root, "constituency pretrain vocabulary has invalid PAD/UNK ids",
        "constituency vocabularies disagree with embedding rows");
    network_config.pretrain_rows = pretrain.rows();

    // The transformer is enabled only when "bert_model" is present and not null; an absent or null
    // key leaves it off.
    const detail::JsonValue* bert = config.find("bert_model");
    network_config.transformer = bert != nullptr && !bert->is_null();
    // The network receives the shared bundle and the whole assets root, which is where it finds
    // the character language model assets.
    network = detail::ConstituencyNetwork(bundle, network_config, root);
    // The number of dummy rows comes from the built network, so rules can be completed only after
    // the network exists.
    rules.dummy_rows = network.dummy_rows();
}

ConstituencyPlan::Impl::~Impl() = default;

// Construction of the Impl is handed to make_plan_impl together with ConstituencyModelError as the
// error type.
ConstituencyPlan::ConstituencyPlan(std::filesystem::path bundle_dir, bool verify_checksums)
    : impl_(detail::make_plan_impl<ConstituencyModelError, Impl>(std::move(bundle_dir), verify_checksums)) {}

QUORVEL_PLAN_HANDLE(ConstituencyPlan)

bool ConstituencyPlan::uses_xpos() const { return impl_->uses_xpos; }

}  // namespace quorvel
