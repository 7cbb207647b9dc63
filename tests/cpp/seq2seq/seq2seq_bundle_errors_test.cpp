// Bundles the encoder-decoder, the lemmatizer and the expander refuse, one changed key or tensor each, with
// the error type and message each must give; and odd bundles they accept.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "quorvel/models.hpp"
#include "seq2seq_fixture.hpp"
#include "support/expect_error.hpp"

namespace {

using quorvel::LemmaModelError;
using quorvel::LemmaPlan;
using quorvel::MWTModelError;
using quorvel::MWTPlan;
using quorvel::Seq2SeqModelError;
using quorvel::Seq2SeqPlan;
using quorvel::testing::error_text;
using seq2seq_test::fixture_dir;

// Names one of the three plans, and is used twice per entry: once for the plan to build and once
// for the error type to expect. Keeping the two apart lets a lemma or MWT plan be checked for an
// encoder-decoder error raised by the plan it nests.
enum class Kind { seq2seq, lemma, mwt };

// One broken bundle, named by its directory under the fixtures' errors folder, with the plan to
// build and the exact error it must raise. The message is compared as a whole string, so it must
// be the error's full text, not a fragment.
struct Refusal {
    const char* bundle;
    Kind plan;    // the plan that is built
    Kind error;   // the error type it must throw
    const char* message;
};

// Entries where the plan and the error differ, such as s2s_no_vocab built as a lemma plan but
// expecting Seq2SeqModelError, require the outer plan to let the nested error through with its own
// type and text. Entries such as mwt_dict_only_string carry a message with no key path, and that
// too must match exactly. Each new entry needs a fixture directory of the same name under errors.
const Refusal kRefusals[] = {
    // The encoder-decoder's checks, reached through the plan that nests it; its errors pass unchanged.
    {"s2s_wrong_processor", Kind::seq2seq, Kind::seq2seq, "expected a lemma or MWT bundle, got 'pos'"},
    {"s2s_no_vocab", Kind::lemma, Kind::seq2seq, "missing JSON key 'vocab' at assets"},
    {"s2s_no_attn_type", Kind::lemma, Kind::seq2seq, "missing JSON key 'attn_type' at assets.config"},
    {"s2s_attn_dot", Kind::lemma, Kind::seq2seq, "native seq2seq inference currently supports soft attention"},
    {"s2s_attn_dot_charlm", Kind::seq2seq, Kind::seq2seq, "native seq2seq inference currently supports soft attention"},
    {"s2s_charlm", Kind::lemma, Kind::seq2seq, "contextual character-LM seq2seq bundles are unsupported"},
    {"s2s_vocab_three_units", Kind::lemma, Kind::seq2seq, "assets.vocab.char must begin with <PAD>, <UNK>, <SOS>, <EOS>"},
    {"s2s_vocab_unk_first", Kind::seq2seq, Kind::seq2seq, "assets.vocab.char must begin with <PAD>, <UNK>, <SOS>, <EOS>"},
    {"s2s_pos_vocab_bad", Kind::lemma, Kind::seq2seq, "assets.vocab.pos must begin with <PAD>, <UNK>, <SOS>, <EOS>"},
    {"s2s_plain_vocab_bad", Kind::mwt, Kind::seq2seq, "assets.vocab must begin with <PAD>, <UNK>, <SOS>, <EOS>"},
    {"s2s_id2unit_not_string", Kind::lemma, Kind::seq2seq, "expected JSON string at assets.vocab.char._id2unit[]"},
    {"s2s_unit2id_not_integer", Kind::lemma, Kind::seq2seq, "expected JSON integer at assets.vocab.char._unit2id"},
    {"s2s_no_unit2id", Kind::lemma, Kind::seq2seq, "missing JSON key '_unit2id' at assets.vocab.char"},
    {"s2s_hidden_odd", Kind::lemma, Kind::seq2seq, "invalid seq2seq dimensions in assets.config"},
    {"s2s_no_vocab_size", Kind::lemma, Kind::seq2seq, "invalid seq2seq dimensions in assets.config"},
    {"s2s_vocab_size_mismatch", Kind::lemma, Kind::seq2seq, "invalid seq2seq dimensions in assets.config"},
    {"s2s_beam_zero", Kind::lemma, Kind::seq2seq, "invalid seq2seq dimensions in assets.config"},
    {"s2s_batch_zero", Kind::lemma, Kind::seq2seq, "invalid seq2seq dimensions in assets.config"},
    {"s2s_layers_zero", Kind::lemma, Kind::seq2seq, "invalid seq2seq dimensions in assets.config"},
    {"s2s_max_len_zero", Kind::lemma, Kind::seq2seq, "invalid seq2seq dimensions in assets.config"},
    {"s2s_emb_dim_zero", Kind::lemma, Kind::seq2seq, "invalid seq2seq dimensions in assets.config"},
    {"s2s_mwt_hidden_odd", Kind::mwt, Kind::seq2seq, "invalid seq2seq dimensions in assets.config"},
    {"s2s_batch_size_string", Kind::lemma, Kind::seq2seq, "expected JSON integer at assets.config.batch_size"},
    {"s2s_max_len_fraction", Kind::lemma, Kind::seq2seq, "expected JSON integer at assets.config.max_dec_len"},
    {"s2s_pos_without_vocab", Kind::lemma, Kind::seq2seq, "the seq2seq config enables POS without a POS vocabulary"},
    {"s2s_pos_dim_zero", Kind::lemma, Kind::seq2seq, "the seq2seq config enables POS without a POS vocabulary"},
    {"s2s_uint16_tensor", Kind::lemma, Kind::seq2seq, "ATen view does not support bundle dtype: uint16"},
    {"s2s_no_copy_gate_bias", Kind::lemma, Kind::seq2seq, "missing seq2seq tensor: 'copy_gate.bias'"},
    {"s2s_no_pos_embedding", Kind::lemma, Kind::seq2seq, "missing seq2seq tensor: 'pos_embedding.weight'"},
    {"s2s_no_edit_clf", Kind::lemma, Kind::seq2seq, "missing seq2seq tensor: 'edit_clf.2.bias'"},
    {"s2s_no_dec2vocab_bias", Kind::seq2seq, Kind::seq2seq, "missing seq2seq tensor: 'dec2vocab.bias'"},
    {"s2s_two_layers_no_reverse", Kind::lemma, Kind::seq2seq, "missing seq2seq tensor: 'encoder.weight_hh_l1_reverse'"},
    // LSTM weights that do not fit the sizes are refused before any kernel reads them.
    {"s2s_embedding_shape", Kind::lemma, Kind::seq2seq, "seq2seq tensor has an unexpected shape: 'encoder.weight_ih_l0'"},
    {"s2s_encoder_shape", Kind::lemma, Kind::seq2seq, "seq2seq tensor has an unexpected shape: 'encoder.weight_hh_l0'"},
    {"s2s_linear_out_shape", Kind::lemma, Kind::seq2seq,
     "seq2seq tensor has an unexpected shape: 'decoder.attention_layer.linear_out.weight'"},
    // So are the shapes the decoder's own loops read, and weights stored as integers.
    {"s2s_dec2vocab_rows", Kind::lemma, Kind::seq2seq, "seq2seq tensor has an unexpected shape: 'dec2vocab.weight'"},
    {"s2s_copy_gate_rows", Kind::lemma, Kind::seq2seq, "seq2seq tensor has an unexpected shape: 'copy_gate.weight'"},
    {"s2s_cell_bias_short", Kind::lemma, Kind::seq2seq,
     "seq2seq tensor has an unexpected shape: 'decoder.lstm_cell.bias_hh'"},
    {"s2s_dec2vocab_bias_rank", Kind::seq2seq, Kind::seq2seq, "seq2seq tensor has an unexpected shape: 'dec2vocab.bias'"},
    {"s2s_pos_embedding_width", Kind::lemma, Kind::seq2seq,
     "seq2seq tensor has an unexpected shape: 'pos_embedding.weight'"},
    {"s2s_pos_embedding_rows", Kind::lemma, Kind::seq2seq,
     "seq2seq tensor has an unexpected shape: 'pos_embedding.weight'"},
    {"s2s_edit_no_classes", Kind::lemma, Kind::seq2seq, "seq2seq tensor has an unexpected shape: 'edit_clf.2.weight'"},
    {"s2s_edit_width", Kind::lemma, Kind::seq2seq, "seq2seq tensor has an unexpected shape: 'edit_clf.2.weight'"},
    {"s2s_integer_weights", Kind::lemma, Kind::seq2seq,
     "seq2seq tensor has an unexpected dtype: 'decoder.attention_layer.linear_in.weight'"},
    // Vocabulary ids outside the embedding they index.
    {"s2s_char_id_past", Kind::lemma, Kind::seq2seq, "seq2seq tensor has an unexpected shape: 'embedding.weight'"},
    {"s2s_char_id_negative", Kind::mwt, Kind::seq2seq, "seq2seq tensor has an unexpected shape: 'embedding.weight'"},
    {"s2s_pos_id_past", Kind::lemma, Kind::seq2seq, "seq2seq tensor has an unexpected shape: 'pos_embedding.weight'"},
    // Sizes beyond any bundle are refused before anything is sized by them; a layer count is checked
    // against the bundle layer by layer.
    {"s2s_layers_huge", Kind::lemma, Kind::seq2seq, "invalid seq2seq dimensions in assets.config"},
    {"s2s_mwt_layers_huge", Kind::mwt, Kind::seq2seq, "invalid seq2seq dimensions in assets.config"},
    {"s2s_hidden_huge", Kind::lemma, Kind::seq2seq, "invalid seq2seq dimensions in assets.config"},
    {"s2s_emb_dim_huge", Kind::lemma, Kind::seq2seq, "invalid seq2seq dimensions in assets.config"},
    {"s2s_max_len_huge", Kind::lemma, Kind::seq2seq, "invalid seq2seq dimensions in assets.config"},
    {"s2s_batch_huge", Kind::lemma, Kind::seq2seq, "invalid seq2seq dimensions in assets.config"},
    {"s2s_pos_dim_huge", Kind::lemma, Kind::seq2seq, "invalid seq2seq dimensions in assets.config"},
    {"s2s_beam_wide", Kind::lemma, Kind::seq2seq, "invalid seq2seq dimensions in assets.config"},
    {"s2s_layers_beyond_bundle", Kind::lemma, Kind::seq2seq, "missing seq2seq tensor: 'encoder.weight_ih_l1'"},
    // The lemmatizer's own.
    {"lemma_wrong_processor", Kind::lemma, Kind::lemma, "expected a lemma bundle, got 'mwt'"},
    {"lemma_no_config", Kind::lemma, Kind::lemma, "missing JSON key 'config' at assets"},
    {"lemma_dict_only_string", Kind::lemma, Kind::lemma, "expected JSON boolean at assets.config.dict_only"},
    {"lemma_no_pos_dict", Kind::lemma, Kind::lemma, "missing JSON key 'pos_dict' at assets"},
    {"lemma_pos_dict_array", Kind::lemma, Kind::lemma, "expected JSON object at assets.pos_dict"},
    {"lemma_pos_entry_not_object", Kind::lemma, Kind::lemma, "expected JSON object at assets.pos_dict.NOUN"},
    {"lemma_lemma_not_string", Kind::lemma, Kind::lemma, "expected JSON string at assets.pos_dict.NOUN"},
    {"lemma_caseless_root_string", Kind::lemma, Kind::lemma, "expected JSON boolean at assets.caseless"},
    {"lemma_caseless_config_string", Kind::lemma, Kind::lemma, "expected JSON boolean at assets.config.caseless"},
    {"lemma_edit_classes_four", Kind::lemma, Kind::lemma, "lemma tensor has an unexpected shape: 'edit_clf.2.weight'"},
    // The expander's own: flags and sizes name their key when missing, nothing when mistyped.
    {"mwt_wrong_processor", Kind::mwt, Kind::mwt, "expected an MWT bundle, got 'lemma'"},
    {"mwt_no_config", Kind::mwt, Kind::mwt, "missing JSON key 'config' at assets"},
    {"mwt_no_dict_only", Kind::mwt, Kind::mwt, "missing JSON key 'dict_only' at assets.config"},
    {"mwt_no_ensemble_dict", Kind::mwt, Kind::mwt, "missing JSON key 'ensemble_dict' at assets.config"},
    {"mwt_no_vocab_size", Kind::mwt, Kind::mwt, "missing JSON key 'vocab_size' at assets.config"},
    {"mwt_no_hidden_dim", Kind::mwt, Kind::mwt, "missing JSON key 'hidden_dim' at assets.config"},
    {"mwt_no_num_layers", Kind::mwt, Kind::mwt, "missing JSON key 'num_layers' at assets.config"},
    {"mwt_dict_only_string", Kind::mwt, Kind::mwt, "expected JSON boolean"},
    {"mwt_force_pieces_number", Kind::mwt, Kind::mwt, "expected JSON boolean"},
    {"mwt_hidden_dim_fraction", Kind::mwt, Kind::mwt, "expected JSON integer"},
    {"mwt_no_expansion_dict", Kind::mwt, Kind::mwt, "missing JSON key 'expansion_dict' at assets"},
    {"mwt_expansion_dict_array", Kind::mwt, Kind::mwt, "expected JSON object at assets.expansion_dict"},
    {"mwt_expansion_not_string", Kind::mwt, Kind::mwt, "expected JSON string at assets.expansion_dict"},
    {"mwt_no_vocab", Kind::mwt, Kind::mwt, "missing JSON key 'vocab' at assets"},
    {"mwt_vocab_array", Kind::mwt, Kind::mwt, "expected JSON object at assets.vocab"},
    {"mwt_no_unit2id", Kind::mwt, Kind::mwt, "missing JSON key '_unit2id' at assets.vocab"},
    {"mwt_unit2id_not_integer", Kind::mwt, Kind::mwt, "expected JSON integer at assets.vocab._unit2id"},
    {"mwt_pieces_float16", Kind::mwt, Kind::mwt, "MWT tensor dtype is unsupported: float16"},
    {"mwt_pieces_no_reverse_bias", Kind::mwt, Kind::mwt, "missing MWT tensor: 'encoder.bias_hh_l1_reverse'"},
    {"mwt_pieces_no_output", Kind::mwt, Kind::mwt, "missing MWT tensor: 'output_layer.2.bias'"},
    {"mwt_pieces_no_embedding", Kind::mwt, Kind::mwt, "missing MWT tensor: 'embedding.weight'"},
    {"mwt_pieces_layers_negative", Kind::mwt, Kind::mwt, "invalid MWT classifier dimensions in assets.config"},
    {"mwt_pieces_hidden_odd", Kind::mwt, Kind::mwt, "MWT tensor has an unexpected shape: 'encoder.weight_ih_l0'"},
    {"mwt_pieces_encoder_shape", Kind::mwt, Kind::mwt, "MWT tensor has an unexpected shape: 'encoder.weight_ih_l1'"},
    {"mwt_pieces_layers_huge", Kind::mwt, Kind::mwt, "invalid MWT classifier dimensions in assets.config"},
    {"mwt_pieces_hidden_huge", Kind::mwt, Kind::mwt, "invalid MWT classifier dimensions in assets.config"},
    {"mwt_pieces_vocab_size_huge", Kind::mwt, Kind::mwt, "invalid MWT classifier dimensions in assets.config"},
    {"mwt_pieces_layers_beyond_bundle", Kind::mwt, Kind::mwt, "missing MWT tensor: 'encoder.weight_ih_l2'"},
    {"mwt_pieces_vocab_size_off", Kind::mwt, Kind::mwt, "MWT tensor has an unexpected shape: 'embedding.weight'"},
    {"mwt_pieces_embedding_width", Kind::mwt, Kind::mwt, "MWT tensor has an unexpected shape: 'encoder.weight_ih_l0'"},
    {"mwt_pieces_id_past", Kind::mwt, Kind::mwt, "MWT tensor has an unexpected shape: 'embedding.weight'"},
    {"mwt_pieces_id_negative", Kind::mwt, Kind::mwt, "MWT tensor has an unexpected shape: 'embedding.weight'"},
    {"mwt_pieces_bad_output", Kind::mwt, Kind::mwt, "MWT tensor has an unexpected shape: 'output_layer.0.weight'"},
    {"mwt_pieces_one_class", Kind::mwt, Kind::mwt, "MWT tensor has an unexpected shape: 'output_layer.2.weight'"},
    {"mwt_pieces_integer_embedding", Kind::mwt, Kind::mwt, "MWT tensor has an unexpected dtype: 'embedding.weight'"},
};

// Builds the plan as a temporary and drops it at once, because every refusal here is expected to
// come from construction alone. It passes the same true flag that the shared fixture plans pass.
void build(Kind plan, const std::string& bundle) {
    const auto path = fixture_dir() / "errors" / bundle;
    // The switch covers all three enumerators, so each Kind builds exactly one plan type.
    switch (plan) {
        case Kind::seq2seq: Seq2SeqPlan(path, true); break;
        case Kind::lemma: LemmaPlan(path, true); break;
        case Kind::mwt: MWTPlan(path, true); break;
    }
}

// error_text is a template over the exception type, so the expected type must be chosen at compile
// time. Each branch instantiates it for one type and runs the same build call.
std::string refusal_text(const Refusal& refusal) {
    const auto call = [&] { build(refusal.plan, refusal.bundle); };
    switch (refusal.error) {
        case Kind::seq2seq: return error_text<Seq2SeqModelError>(call);
        case Kind::lemma: return error_text<LemmaModelError>(call);
        case Kind::mwt: return error_text<MWTModelError>(call);
    }
    // Reached only if refusal.error holds a value outside the three enumerators. The empty string
    // it returns equals none of the table's messages, all of which are non-empty.
    return {};
}

// EXPECT rather than ASSERT, so one bundle that loads or gives a different message does not hide
// failures in the entries after it. The bundle name is streamed so that a failure names its entry.
TEST(Seq2SeqBundleErrors, EachBrokenBundleIsRefusedWithItsMessage) {
    for (const Refusal& refusal : kRefusals) EXPECT_EQ(refusal_text(refusal), refusal.message) << refusal.bundle;
}

// The other side of the refusal table: bundles that look unusual but must load. Most checks
// require only that construction and one call do not throw, so each pins down what is accepted
// rather than what is produced.
TEST(Seq2SeqBundleErrors, OddButValidBundlesLoad) {
    const auto dir = fixture_dir() / "errors";
    // A dictionary-only expander views no tensor, so any dtype may sit in its bundle.
    EXPECT_EQ(MWTPlan(dir / "mwt_dict_float16").expand("x"), "x");
    // Unlike mwt_pieces_float16, which is refused, this bundle must load and expand. Only the
    // absence of a throw is checked here; the expansion itself is not compared.
    EXPECT_NO_THROW(MWTPlan(dir / "mwt_pieces_int64").expand("abc"));
    // A null exact-pieces flag means the encoder-decoder.
    EXPECT_NO_THROW(MWTPlan(dir / "mwt_force_pieces_null").expand("abc"));
    // A part-of-speech vocabulary that the configuration does not use is still read, but not needed.
    const LemmaPlan unused_tags(dir / "s2s_pos_off_with_vocab");
    // The configuration switches POS off even though a POS vocabulary is present, so the plan
    // reports that it does not use tags.
    EXPECT_FALSE(unused_tags.uses_pos());
    // A lemma still comes back with no tag given, which shows that the unused vocabulary neither
    // blocks loading nor is demanded at prediction time.
    EXPECT_FALSE(unused_tags.lemmatize("dogs", std::nullopt).empty());
    // Null sizes take their defaults: beam 1, batches of 50.
    EXPECT_EQ(Seq2SeqPlan(dir / "s2s_nulls").configured_beam_size(), 1);
    // Without a "char" member the vocabulary object is itself the character vocabulary.
    EXPECT_NO_THROW(Seq2SeqPlan(dir / "s2s_plain_vocab").predict("ab", std::nullopt));
    // Half-precision weights decode too, greedily and with a beam.
    const Seq2SeqPlan half(dir / "s2s_float16");
    // Decodes with the configured beam, since no beam argument is given. The result is the
    // baseline for the list and beam calls below.
    const auto one = half.predict("dogs", "NOUN");
    // A one-word list must give the same text as the single call, so the list path and the
    // single-word path agree on half-precision weights too.
    EXPECT_EQ(half.predict_many({"dogs"}, {"NOUN"}).front().text, one.text);
    // The bundle has an edit classifier, so each prediction from it carries an edit class.
    EXPECT_TRUE(one.edit.has_value());
    // An explicit beam of 3 takes the beam decoder rather than the greedy one. Only the absence of
    // a throw is checked.
    EXPECT_NO_THROW(half.predict("dogs", "NOUN", 3));
}

TEST(Seq2SeqBundleErrors, AMinorityDtypeIsConvertedOnceAndDecodesAsTheRest) {
    // Two tensors of the mixed bundle are stored as float64, the rest as float32: it runs as float32,
    // so every prediction equals that of the same weights all stored as float32.
    const auto dir = fixture_dir() / "errors";
    const Seq2SeqPlan plain(dir / "s2s_float32");
    const Seq2SeqPlan mixed(dir / "s2s_mixed");
    std::size_t wider = 0;
    // The bool adds as 0 or 1, so this counts float64 descriptors. It confirms the fixture really
    // mixes dtypes; otherwise the comparison below would prove nothing.
    for (const quorvel::TensorDescriptor& tensor : mixed.bundle().tensors()) wider += tensor.dtype == "float64";
    EXPECT_EQ(wider, 2u);
    // The words cover an empty string, a word written as escaped non-ASCII bytes, a capitalised
    // word and a long word, so that edge inputs are compared as well as plain ones.
    const std::vector<std::string> words{"dogs", "ran", "", "\xd0\xb6\xd0\xb6", "Mice", "abcdefghijkl"};
    const std::vector<std::optional<std::string>> tags{"NOUN", "VERB", std::nullopt, "X", "FOO", "ADJ"};
    // Describes both the text and the edit class, so a dtype difference that changed only the edit
    // classifier's choice would still show up.
    const auto describe = [](const quorvel::Seq2SeqPrediction& p) {
        return p.text + " | " + (p.edit ? std::to_string(*p.edit) : std::string("none"));
    };
    // The lists tag every word NOUN rather than using tags, so list results are compared only
    // between the two plans, never with the single calls.
    const auto many_plain = plain.predict_many(words, std::vector<std::optional<std::string>>(words.size(), "NOUN"));
    const auto many_mixed = mixed.predict_many(words, std::vector<std::optional<std::string>>(words.size(), "NOUN"));
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string tag = tags[i].value_or("_");
        EXPECT_EQ(describe(mixed.predict(words[i], tag)), describe(plain.predict(words[i], tag))) << words[i];
        // Repeats the comparison with a beam of 3, so that the converted weights are checked
        // through the beam decoder as well as the configured one.
        EXPECT_EQ(describe(mixed.predict(words[i], tag, 3)), describe(plain.predict(words[i], tag, 3))) << words[i];
        EXPECT_EQ(describe(many_mixed[i]), describe(many_plain[i])) << words[i];
    }
}

// Checks move construction for Seq2SeqPlan and MWTPlan and move assignment for LemmaPlan. In each
// case the target must keep the source's bundle, configuration and answers.
TEST(Seq2SeqBundleErrors, MovedPlansAnswerAsBefore) {
    Seq2SeqPlan first(fixture_dir() / "lemma_beam");
    // The path is copied before the move, because first is moved-from afterwards and is not read
    // again.
    const auto path = first.bundle().path();
    Seq2SeqPlan second(std::move(first));
    EXPECT_EQ(second.bundle().path(), path);
    EXPECT_TRUE(second.uses_pos());
    // lemma_beam is configured with a beam of 3 and uses POS, so both values show that
    // configuration moved along with the bundle.
    EXPECT_EQ(second.configured_beam_size(), 3);
    LemmaPlan lemma(fixture_dir() / "lemma_dict");
    LemmaPlan other(fixture_dir() / "lemma_pos_edit");
    // Overwrites a plan already loaded from a different bundle, lemma_pos_edit. The answer below
    // must therefore come from lemma_dict, not from what other held before.
    other = std::move(lemma);
    // A dictionary answer specific to lemma_dict, as shown by this assertion, which only the
    // moved-in plan is expected to give.
    EXPECT_EQ(other.lemmatize("mice", "NOUN"), "mouse");
    MWTPlan mwt(fixture_dir() / "mwt_dict");
    MWTPlan moved(std::move(mwt));
    // The same dictionary expansion that the MWT rules test expects from mwt_dict, now through a
    // moved-to plan.
    EXPECT_EQ(moved.expand("della"), "di la");
}

}  // namespace
