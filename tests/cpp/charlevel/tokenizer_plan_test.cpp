// Loading a tokenizer bundle, bad bundles and bad input, long paragraphs, and the tokenize stage.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel/models.hpp"
#include "quorvel/pipeline.hpp"
#include "support/expect_error.hpp"
#include "tokenizer_fixture.hpp"

namespace {

using quorvel::Document;
using quorvel::TokenizerModelError;
using quorvel::TokenizerPlan;
using tokenizer_test::describe;
using tokenizer_test::fixture_dir;

// Returns the message of the Error that `f` throws, so each check can compare the exact text.
template <class Error, class F>
std::string error_of(F&& f) {
    return quorvel::testing::error_text<Error>(f);
}

// A function-local static: the mwt_dict bundle loads once, on first use, and every test below that
// calls this shares that one plan.
const TokenizerPlan& mwt_plan() {
    static const TokenizerPlan plan(fixture_dir() / "mwt_dict", false);
    return plan;
}

// Each pair names a directory under errors/ and the exact TokenizerModelError message that loading
// it must give. Some messages carry a JSON path such as assets.config.batch_size, and others stop
// at the expected type.
TEST(TokenizerPlanLoading, RefusesBadBundlesWithTheirMessage) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"wrong_processor", "expected a tokenize bundle, got 'mwt'"},
        {"no_config", "missing JSON key 'config' at assets"},
        {"config_not_object", "expected JSON object at assets.config"},
        {"no_emb_dim", "missing JSON key 'emb_dim' at assets.config"},
        {"hidden_dim_fraction", "expected JSON integer"},
        {"batch_size_zero", "tokenizer batch size must be positive"},
        {"batch_size_negative", "tokenizer batch size must be positive"},
        {"batch_size_null", "expected JSON integer at assets.config.batch_size"},
        {"charlm", "character-LM tokenizers are not supported by this profile"},
        {"conv_res", "convolutional residual tokenizers are not supported"},
        {"two_layers", "this tokenizer profile requires a one-layer hierarchical model"},
        {"not_hierarchical", "this tokenizer profile requires a one-layer hierarchical model"},
        {"dictionary_window_zero", "dictionary tokenizer feature window must be positive"},
        {"dictionary_without_lexicon", "missing JSON key 'lexicon' at assets"},
        {"lexicon_not_strings", "expected JSON string at assets.lexicon[]"},
        {"lexicon_bad_utf8", "invalid UTF-8 sequence at byte offset 2"},
        {"use_dictionary_null", "expected JSON boolean"},
        {"unknown_feature", "unsupported tokenizer feature: foo"},
        {"no_unk", "tokenizer vocabulary lacks <PAD> or <UNK>"},
        {"vocab_not_object", "expected JSON object at assets.vocab"},
        {"id_not_integer", "expected JSON integer at assets.vocab._unit2id"},
        {"extra_int64_tensor", "the native tokenizer currently requires float32 weights"},
        {"no_mwt_head", "tokenizer bundle lacks required tensor: 'mwt_clf.weight'"},
        {"no_rnn2_tensor", "tokenizer bundle lacks required tensor: 'rnn2.bias_hh_l0_reverse'"},
        {"short_hidden_weight", "tokenizer tensor has an unexpected shape: 'rnn.weight_hh_l0'"},
        {"short_second_bias", "tokenizer tensor has an unexpected shape: 'rnn2.bias_ih_l0_reverse'"},
        {"second_input_width", "tokenizer tensor has an unexpected shape: 'rnn2.weight_ih_l0'"},
        // A feature width the feature list does not give could never label a paragraph.
        {"feat_dim_mismatch", "tokenizer feature dimension does not match feat_funcs"},
        {"feat_dim_negative", "tokenizer feature dimension does not match feat_funcs"},
        {"dictionary_window_huge", "tokenizer feature dimension does not match feat_funcs"},
        // Embeddings one column short: the first LSTM would read its input rows with the wrong stride.
        {"embedding_width", "tokenizer tensor has an unexpected shape: 'embeddings.weight'"},
        {"emb_dim_disagrees", "tokenizer tensor has an unexpected shape: 'embeddings.weight'"},
        {"emb_dim_huge", "tokenizer tensor has an unexpected shape: 'embeddings.weight'"},
        {"hidden_dim_huge", "tokenizer tensor has an unexpected shape: 'rnn.weight_ih_l0'"},
        {"hidden_dim_zero", "tokenizer tensor has an unexpected shape: 'rnn.weight_ih_l0'"},
        // Every unit id must be a row of the embedding table, which is read without a bounds check.
        {"unit_id_past_table", "tokenizer tensor has an unexpected shape: 'embeddings.weight'"},
        {"unit_id_negative", "tokenizer tensor has an unexpected shape: 'embeddings.weight'"},
    };
    // The name is streamed after each failed comparison, so a failure shows which bundle produced
    // the wrong message.
    for (const auto& [name, message] : cases) {
        EXPECT_EQ(error_of<TokenizerModelError>([&] { TokenizerPlan(fixture_dir() / "errors" / name, true); }),
                  message)
            << name;
    }
    // Only the " at JSON byte " phrase is checked for the unparsable assets file, not the whole
    // message.
    const std::string parse = error_of<TokenizerModelError>(
        [] { TokenizerPlan(fixture_dir() / "errors" / "assets_not_json", false); });
    EXPECT_NE(parse.find(" at JSON byte "), std::string::npos) << parse;
    // The bundle's own errors pass unchanged.
    const std::string missing = error_of<quorvel::ModelBundleError>(
        [] { TokenizerPlan(fixture_dir() / "errors" / "does_not_exist", false); });
    EXPECT_EQ(missing.find("wrong error type"), std::string::npos) << missing;
}

// Without the mwt tensors, no label above 2 may appear; labels 3 and 4 are the multi-word marks.
TEST(TokenizerPlanLoading, AcceptsOptionalHeadsAndNulls) {
    const TokenizerPlan plain(fixture_dir() / "variants" / "no_mwt_tensors", false);
    for (std::int64_t label : plain.predict_labels("Mail me at x@y.com, or not. Thanks!")) EXPECT_LE(label, 2);
    TokenizerPlan nulls(fixture_dir() / "variants" / "nulls", true);
    // "Hello world." is 12 ASCII characters with single spaces, so it gives one label per
    // character: 12.
    EXPECT_EQ(nulls.predict_labels("Hello world.").size(), 12u);
    EXPECT_EQ(nulls.bundle().processor(), "tokenize");

    // The moved-to plan must still predict on its own; "Hi." gives 3 labels. The moved-from
    // `nulls` is not used again.
    TokenizerPlan moved(std::move(nulls));
    EXPECT_EQ(moved.predict_labels("Hi.").size(), 3u);
}

// The huge_batch bundle's bulk output must equal both its own one-by-one output and mwt_dict's
// output, so a batch size larger than the input changes no token.
TEST(TokenizerPlanLoading, ABatchSizeNoTextFillsChangesNothing) {
    const TokenizerPlan plan(fixture_dir() / "variants" / "huge_batch", false);
    const std::vector<Document> texts = {Document("First doc. Two sentences."), Document("A\n\nB c d."),
                                         Document("Mail x@y.org now.")};
    const std::vector<Document> bulk = plan.process_bulk(texts);
    ASSERT_EQ(bulk.size(), texts.size());
    for (std::size_t d = 0; d < texts.size(); ++d) {
        EXPECT_EQ(describe(bulk[d]), describe(mwt_plan().process(texts[d]))) << texts[d].text();
        EXPECT_EQ(describe(plan.process(texts[d])), describe(bulk[d])) << texts[d].text();
    }
}

// Offsets are byte offsets. A two-byte lead at byte 2 followed by "(" is reported at 3, while a
// three-byte sequence cut short by the end of text is reported at its start, 0.
TEST(TokenizerInput, InvalidUtf8AndParagraphCounts) {
    const TokenizerPlan& plan = mwt_plan();
    EXPECT_EQ(error_of<TokenizerModelError>([&] { plan.predict_labels("ab\xC3\x28"); }),
              "invalid UTF-8 sequence at byte offset 3");
    EXPECT_EQ(error_of<TokenizerModelError>([&] { plan.predict_labels("\xE2\x82"); }),
              "invalid UTF-8 sequence at byte offset 0");
    // predict_labels works on a single paragraph, so text with a blank-line break between two
    // paragraphs is refused.
    EXPECT_EQ(error_of<TokenizerModelError>([&] { plan.predict_labels("one\n\ntwo"); }),
              "predict_labels expects text containing one tokenizer paragraph");
    // Text with only whitespace has no units, so it gives no labels rather than an error.
    EXPECT_TRUE(plan.predict_labels(" \t\n ").empty());
    // A trailing paragraph break does not start a second paragraph, so "one" alone is labelled: 3
    // labels.
    EXPECT_EQ(plan.predict_labels("one\n\n").size(), 3u);
    EXPECT_EQ(plan.predict_labels("a  b").size(), 3u);  // one unit fewer than characters
}

// Blank input, including non-ASCII blank characters, still yields a document that keeps the
// original text and the bundle's language, with zero sentences.
TEST(TokenizerInput, BlankTextsGiveDocumentsWithoutSentences) {
    const TokenizerPlan& plan = mwt_plan();
    for (const char* text : {"", " ", "\n\n\t\n", "\xC2\xA0\xE3\x80\x80"}) {
        const Document result = plan.process(Document(text));
        EXPECT_EQ(result.sentences().size(), 0u) << text;
        EXPECT_EQ(result.lang(), "en");
        EXPECT_EQ(result.text(), text);
    }
    // Blank documents keep their place in bulk output, so there are two results for two inputs.
    const auto results = plan.process_bulk({Document(""), Document("  \n ")});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].sentences().size(), 0u);
}

// The result is a new document. Its language comes from the bundle ("en"), and the input keeps
// "fr" and its empty sentence list.
TEST(TokenizerInput, ResultCarriesOnlyTheTextAndTheBundleLanguage) {
    const Document input("Some text here. And more.");
    input.set_lang(std::string("fr"));
    const Document result = mwt_plan().process(input);
    EXPECT_EQ(result.lang(), "en");
    EXPECT_EQ(input.lang(), "fr");
    EXPECT_EQ(input.sentences().size(), 0u);
    EXPECT_GT(result.sentences().size(), 0u);
    EXPECT_FALSE(result.same_storage(input));
}

// Inputs on which a backtracking pattern engine overflows the stack or takes quadratic time.
TEST(TokenizerInput, LongPathologicalParagraphsAreTokenized) {
    // All of these strings are ASCII with no space runs, so the label count equals the byte count.
    const TokenizerPlan& plan = mwt_plan();
    const std::string digits = "Pay $" + std::string(50000, '9');
    EXPECT_EQ(plan.predict_labels(digits).size(), digits.size());
    const std::string letters = std::string(16000, 'a') + ".";
    EXPECT_EQ(plan.predict_labels(letters).size(), letters.size());

    // The loop repeats an address, a URL, a date and an amount until the text passes 100000 bytes.
    // An address of over 40000 characters then closes the text.
    std::string text;
    while (text.size() < 100000) {
        text += "Contact jane.doe" + std::to_string(text.size()) + "@mail.example.org or visit www.example.com/" +
                std::string(300, 'p') + " on 12/25/2020 at $1,000.50 ";
    }
    text += std::string(20000, 'b') + "@" + std::string(20000, 'c') + ".com.";
    const Document result = plan.process(Document(text));
    std::size_t tokens = 0;
    for (const quorvel::Sentence& sentence : result.sentences()) tokens += sentence.tokens().size();
    EXPECT_GT(tokens, 1000u);
    // The address at the end stays inside one token (which ends at its last unit).
    const quorvel::Token last = result.tokens().at(-1);
    // The closing "." is kept inside the address token, so the last token ends exactly at the
    // document's final codepoint.
    EXPECT_EQ(*last.end_char(), result.codepoint_count());
}

TEST(TokenizeStage, RunsFromAModelDirectory) {
    // The pipeline resolves the tokenize stage's bundle from the fixture models directory instead
    // of from an explicit bundle path.
    const quorvel::Pipeline pipeline("en", {"tokenize"}, "default", fixture_dir() / "models", "1.14.0", true, {});
    // dynamic_cast on a reference throws std::bad_cast if stage 0 is not a TokenizeProcessor.
    const auto& stage = dynamic_cast<const quorvel::TokenizeProcessor&>(*pipeline.processors().at(0));
    EXPECT_TRUE(stage.implemented());
    // Reloading a plan from the stage's bundle path gives back the same path, so the stage reports
    // the bundle's own path.
    EXPECT_EQ(stage.bundle_path(), TokenizerPlan(*stage.bundle_path(), false).bundle().path());
    // The resolved bundle labels text exactly as mwt_dict does.
    EXPECT_EQ(stage.predict_labels("Hello world."), mwt_plan().predict_labels("Hello world."));

    // The empty string checks that bulk output keeps a slot for a text with no sentences.
    const std::vector<std::string> texts = {"First doc. Two sentences.", "", "A\n\nB c d.", "Mail x@y.org now."};
    const std::vector<Document> bulk = pipeline.process_bulk(texts);
    ASSERT_EQ(bulk.size(), texts.size());
    // Each text must come out the same in three ways: bulk, single pipeline run, and direct plan.
    for (std::size_t d = 0; d < texts.size(); ++d) {
        const Document single = pipeline.process(texts[d]);
        EXPECT_EQ(describe(bulk[d]), describe(single)) << texts[d];
        EXPECT_EQ(describe(single), describe(mwt_plan().process(Document(texts[d]))));
        EXPECT_EQ(single.lang(), "en");
    }
}

}  // namespace
