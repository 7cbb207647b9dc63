// Loading an encoder-decoder: the bundle, its configuration, vocabularies and tensors, checked once.

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "bundle/plan_handle.hpp"
#include "bundle/model_assets.hpp"
#include "models/seq2seq/seq2seq_impl.hpp"

namespace quorvel {
namespace {

// Prefix for the errors raised below when a vocabulary id falls outside its embedding table; that
// case is reported as a shape mismatch naming the table.
constexpr const char* kShape = "seq2seq tensor has an unexpected shape: ";
// Far above any useful beam over characters, low enough that a step's scores (width times units) stay small.
constexpr std::int64_t kWidestBeam = 1024;

// Reads both directions of a unit vocabulary and requires the id list to start with the special
// units in the order of kSeq2SeqSpecialUnits, so that fixed ids such as the unknown id 1 name the
// same unit in every bundle.
detail::UnitVocab read_unit_vocab(const detail::JsonValue& vocab, const std::string& path) {
    detail::UnitVocab units;
    units.id2unit = detail::read_id2unit(vocab, path);
    units.unit2id = detail::read_unit2id(vocab, path, detail::Unit2IdContext::whole_map);
    const auto& heads = detail::kSeq2SeqSpecialUnits;
    // The size test comes first, so std::equal never reads past the end of a shorter list.
    if (units.id2unit.size() < std::size(heads) ||
        !std::equal(std::begin(heads), std::end(heads), units.id2unit.begin())) {
        throw Seq2SeqModelError(path + " must begin with <PAD>, <UNK>, <SOS>, <EOS>");
    }
    return units;
}

}  // namespace

// The order of checks matters: the processor is checked first, then every configured size is
// bounded before the network is built from them, and ids are checked against the table sizes only
// after the network has checked the tables' shapes.
Seq2SeqPlan::Impl::Impl(std::filesystem::path path, bool verify_checksums)
    : bundle(std::make_shared<ModelBundle>(std::move(path), verify_checksums)) {
    if (bundle->processor() != "lemma" && bundle->processor() != "mwt") {
        throw Seq2SeqModelError("expected a lemma or MWT bundle, got '" + bundle->processor() + "'");
    }
    const detail::JsonValue root = detail::parse_json(bundle->assets_json());
    const detail::JsonValue& config = root.at("config", "assets");
    const detail::JsonValue& vocab = root.at("vocab", "assets");

    // The character vocabulary sits under "char" when the vocab object also holds a "pos" one;
    // otherwise the whole vocab object is the character vocabulary.
    if (const detail::JsonValue* chars = vocab.find("char")) {
        char_vocab = read_unit_vocab(*chars, "assets.vocab.char");
    } else {
        char_vocab = read_unit_vocab(vocab, "assets.vocab");
    }
    // A tag vocabulary is read whenever present, even if "pos" is off; it becomes required only
    // when tags are enabled.
    if (const detail::JsonValue* tags = vocab.find("pos")) pos_vocab = read_unit_vocab(*tags, "assets.vocab.pos");

    vocab_size = detail::config_int_or(config, "vocab_size", 0);
    emb_dim = detail::config_int_or(config, "emb_dim", 0);
    hidden_dim = detail::config_int_or(config, "hidden_dim", 0);
    num_layers = detail::config_int_or(config, "num_layers", 0);
    max_dec_len = detail::config_int_or(config, "max_dec_len", 0);
    // A missing beam_size gives 1, which selects greedy decoding; a missing batch_size gives 50
    // words per greedy batch.
    beam_size = detail::config_int_or(config, "beam_size", 1);
    batch_size = detail::config_int_or(config, "batch_size", 50);
    pos = detail::config_bool(config, "pos");
    pos_dim = detail::config_int_or(config, "pos_dim", 0);
    edit = detail::config_bool(config, "edit");
    copy = detail::config_bool(config, "copy");
    const std::string& attn_type = config.at("attn_type", "assets.config").as_string("assets.config.attn_type");

    // Only soft attention and bundles without a contextual character LM are decoded here; anything
    // else fails at load instead of at prediction.
    if (attn_type != "soft") throw Seq2SeqModelError("native seq2seq inference currently supports soft attention");
    if (detail::config_bool(config, "charlm")) {
        throw Seq2SeqModelError("contextual character-LM seq2seq bundles are unsupported");
    }
    // Sizes are bounded before anything is sized or looped over by them; a beam holds up to its width of
    // hypotheses, each scoring every unit, so it is bounded more tightly.
    if (vocab_size != static_cast<std::int64_t>(char_vocab.id2unit.size()) || !detail::is_config_size(emb_dim) ||
        !detail::is_config_size(hidden_dim) || !detail::is_config_size(num_layers) ||
        !detail::is_config_size(max_dec_len) || beam_size <= 0 || beam_size > kWidestBeam ||
        !detail::is_config_size(batch_size) || hidden_dim % 2 != 0 || pos_dim > detail::kMaxConfigSize) {
        // vocab_size must equal the character vocabulary's length exactly, and beam_size must lie
        // in [1, kWidestBeam]; pos_dim is bounded only from above here, and its positivity is
        // required below only when tags are on.
        throw Seq2SeqModelError("invalid seq2seq dimensions in assets.config");
    }
    if (pos && (!pos_vocab || pos_dim <= 0)) {
        throw Seq2SeqModelError("the seq2seq config enables POS without a POS vocabulary");
    }

    detail::Seq2SeqNetworkConfig network_config;
    network_config.vocab_size = vocab_size;
    network_config.hidden_dim = hidden_dim;
    network_config.num_layers = num_layers;
    network_config.max_dec_len = max_dec_len;
    network_config.pos = pos;
    network_config.edit = edit;
    network_config.copy = copy;
    // pos_units stays 0 without tags, so the network declares no tag embedding.
    if (pos) network_config.pos_units = static_cast<std::int64_t>(pos_vocab->id2unit.size());
    // Building the network checks every tensor against this configuration; a misfit throws there,
    // before the id checks below run.
    network = detail::Seq2SeqNetwork(*bundle, network_config);

    // Every id a lookup can give is a row of its table (the embeddings' rows are the vocabularies' sizes,
    // the unknown id 1 among them), so that nothing is embedded or copied from outside it.
    if (!detail::ids_fit(char_vocab.unit2id, vocab_size)) {
        throw Seq2SeqModelError(std::string(kShape) + "'embedding.weight'");
    }
    if (pos && !detail::ids_fit(pos_vocab->unit2id, network_config.pos_units)) {
        throw Seq2SeqModelError(std::string(kShape) + "'pos_embedding.weight'");
    }
}

Seq2SeqPlan::Seq2SeqPlan(std::filesystem::path model_path, bool verify_checksums)
    : impl_(detail::make_plan_impl<Seq2SeqModelError, Impl>(std::move(model_path), verify_checksums)) {}

QUORVEL_PLAN_HANDLE(Seq2SeqPlan)
bool Seq2SeqPlan::uses_pos() const { return impl_->pos; }
std::int64_t Seq2SeqPlan::configured_beam_size() const { return impl_->beam_size; }

Seq2SeqPrediction Seq2SeqPlan::predict(const std::string& text, const std::optional<std::string>& tag,
                                       std::optional<std::int64_t> beam, bool forbid_unk) const {
    return impl_->predict(text, tag, beam, forbid_unk);
}

// Texts and tags must have equal lengths, even for a bundle that takes no tags, where each tag is
// simply ignored.
std::vector<Seq2SeqPrediction> Seq2SeqPlan::predict_many(const std::vector<std::string>& texts,
                                                         const std::vector<std::optional<std::string>>& tags,
                                                         std::optional<std::int64_t> beam, bool forbid_unk) const {
    return impl_->predict_many(texts, tags, beam, forbid_unk);
}

}  // namespace quorvel
