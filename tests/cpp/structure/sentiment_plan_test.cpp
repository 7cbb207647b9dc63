// Loading sentiment bundles, bad bundles and bad input, the word lookup, the padded batch and the
// word-budget batches.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/expect_error.hpp"
#include "models/structure/sentiment_impl.hpp"
#include "quorvel/models.hpp"
#include "sentence_fixture.hpp"

namespace quorvel {
namespace {

using quorvel::testing::expect_error;
using sentence_test::fixture_dir;

// Each subdirectory here is a bundle with one deliberate fault, named as in the case list below.
std::filesystem::path errors() { return fixture_dir("sentiment") / "errors"; }

TEST(SentimentPlanLoading, RefusesEachFaultWithItsMessage) {
    sentence_test::use_one_thread();
    const std::string architecture =
        "unsupported sentiment architecture; the native profile requires Vensil's CNN classifier without ELMo or PEFT";
    const std::string dimensions = "sentiment dimensions and maxpool width must be positive";
    const std::string pretrain = "sentiment pretrain embedding dimensions disagree with its vocabulary";
    const std::string shape = "sentiment tensor has an unexpected shape: ";
    // Some messages are shared across cases: zero, missing and huge sizes all report the same
    // dimension check, and several architectures report the same refusal. The huge_* cases show
    // that oversized values fail the same positivity checks as zero.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"wrong_processor", "expected a sentiment bundle, got 'constituency'"},
        {"no_model_type", "missing JSON key 'model_type' at assets.config"},
        {"not_cnn", architecture},
        {"elmo", architecture},
        {"peft", architecture},
        {"max_norm", "sentiment extra-embedding max-norm constraints are not supported by the native profile"},
        {"method_unknown", "unsupported sentiment extra word-vector method: 'MAX'"},
        {"maxpool_zero", "sentiment dimensions and maxpool width must be positive"},
        {"maxpool_string", "expected JSON integer at assets.config.maxpool_width"},
        {"no_classes", "sentiment dimensions and maxpool width must be positive"},
        {"bilstm_without_hidden", "sentiment dimensions and maxpool width must be positive"},
        {"no_filters", "sentiment classifier has no convolution filters"},
        {"filter_one_dimension", "sentiment 2D filter must have two dimensions"},
        {"filter_zero", "sentiment convolution dimensions must be positive"},
        {"filter_zero_width", "sentiment convolution dimensions must be positive"},
        {"filter_fraction", "expected JSON array at assets.config.filter_sizes[0]"},
        {"filter_element_fraction", "expected JSON integer at assets.config.filter_sizes[0][1]"},
        {"labels_mismatch", "sentiment labels disagree with num_classes"},
        {"unk_two", "sentiment pretrain vocabulary has invalid PAD/UNK ids"},
        {"no_pad", "sentiment pretrain vocabulary has invalid PAD/UNK ids"},
        {"vocab_id_string", "expected JSON integer at assets.pretrain_vocab._unit2id.the"},
        {"lower_null", "expected JSON boolean at assets.pretrain_vocab.lower"},
        {"extra_without_method", "sentiment extra vocabulary disagrees with its method"},
        {"sum_without_vocab", "sentiment extra vocabulary disagrees with its method"},
        {"extra_not_strings", "expected JSON string at assets.extra_vocab[]"},
        {"uint16_tensor", "ATen view does not support bundle dtype: uint16"},
        {"embedding_rows", "sentiment pretrain embedding dimensions disagree with its vocabulary"},
        {"unk_length", "sentiment pretrain embedding dimensions disagree with its vocabulary"},
        {"extra_rows_distinct", "sentiment extra embedding dimensions disagree with its vocabulary"},
        {"sum_widths", "summed sentiment embeddings have different widths"},
        {"bilstm_input", "sentiment BiLSTM input width disagrees with its embedding profile"},
        {"bilstm_hidden_wrong", "sentiment BiLSTM tensor has the wrong shape: 'bilstm.weight_hh_l1'"},
        {"bilstm_missing", "missing sentiment tensor: 'bilstm.bias_hh_l1_reverse'"},
        {"conv_three_dims", "sentiment convolution tensor disagrees with its configured filter"},
        {"conv_channel_dim", "sentiment convolution tensor disagrees with its configured filter"},
        {"conv_height", "sentiment convolution tensor disagrees with its configured filter"},
        {"full_width_wrong", "sentiment full-width convolution has the wrong input width"},
        {"tiled_width_wrong", "sentiment 2D filter does not tile its input width"},
        {"tiled_not_dividing", "sentiment 2D filter does not tile its input width"},
        {"no_second_bias", "missing sentiment tensor: 'conv_layers.1.bias'"},
        // Of two faults the one checked first is reported: each group's shapes before the next group is looked for.
        {"embedding_rows_and_no_second_bias", pretrain},
        {"conv_height_and_no_second_bias", "sentiment convolution tensor disagrees with its configured filter"},
        {"no_fc_shapes", "missing JSON key 'fc_shapes' at assets.config"},
        {"fc_shapes_fraction", "expected JSON integer at assets.config.fc_shapes[]"},
        {"fc_wrong", "sentiment fully connected layer dimensions disagree with the configured architecture"},
        {"fc_bias_wrong", "sentiment fully connected layer dimensions disagree with the configured architecture"},
        {"charlm_without_assets", "missing JSON key 'charlm' at assets"},
        {"forward_charlm_backward", "sentiment forward charLM has the wrong direction"},
        {"backward_charlm_forward", "sentiment backward charLM has the wrong direction"},
        {"projection_width", "sentiment forward charLM projection has an invalid input width"},
        {"projection_missing", "missing sentiment tensor: 'charmodel_backward_projection.bias'"},
        {"conv_bias_short", shape + "'conv_layers.0.bias'"},
        {"conv_bias_empty", shape + "'conv_layers.1.bias'"},
        {"projection_rows", shape + "'charmodel_forward_projection.weight'"},
        {"integer_weights", "sentiment tensor has an unexpected dtype: 'conv_layers.0.weight'"},
        {"vocab_id_past_table", pretrain},
        {"vocab_id_negative", pretrain},
        {"extra_one_row", "sentiment extra embedding dimensions disagree with its vocabulary"},
        {"huge_filter", "sentiment convolution dimensions must be positive"},
        {"huge_bilstm_hidden", dimensions},
        {"huge_maxpool", dimensions},
    };
    // SCOPED_TRACE attaches the bundle name to any failure inside the loop, so a mismatch names
    // its case.
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        expect_error<SentimentModelError>([&] { SentimentPlan(errors() / name, true); }, message);
    }
    // A malformed assets file is the classifier's error too; a missing bundle stays the bundle's.
    try {
        // Malformed assets must fail as SentimentModelError, and the message must carry the JSON
        // byte position.
        SentimentPlan(errors() / "assets_not_json", false);
        ADD_FAILURE() << "malformed assets loaded";
    } catch (const SentimentModelError& error) {
        EXPECT_NE(std::string(error.what()).find(" at JSON byte "), std::string::npos) << error.what();
    }
    // The SentimentModelError handler comes first, so a missing bundle that was rewrapped as a
    // classifier error is reported as a failure. Only an unwrapped ModelBundleError passes.
    try {
        SentimentPlan(errors() / "does_not_exist", false);
        ADD_FAILURE() << "a missing bundle loaded";
    } catch (const SentimentModelError& error) {
        ADD_FAILURE() << "wrapped: " << error.what();
    } catch (const ModelBundleError&) {
    }
}

// The Impl is built directly to reach its bundle, network and make_batch, which SentimentPlan does
// not show.
TEST(SentimentPlanLoading, ConvertsTensorsStoredInAMinorityDtypeToTheOthersType) {
    sentence_test::use_one_thread();
    // "mixed" is "cnn" with two of its tensors stored as float64: it scores every batch exactly as "cnn".
    const SentimentPlan::Impl mixed(fixture_dir("sentiment") / "mixed", true);
    const SentimentPlan::Impl cnn(fixture_dir("sentiment") / "cnn", false);
    std::size_t wider = 0;
    // Adding the comparison counts the float64 tensors, since true adds one.
    for (const TensorDescriptor& tensor : mixed.bundle->tensors()) wider += tensor.dtype == "float64";
    EXPECT_EQ(wider, 2u);
    const auto sentences = sentence_test::string_lists(sentence_test::reference("sentiment").at("cnn").at("sentences"));
    // make_batch takes pointers to the sentences, so the sentences vector must outlive this batch.
    std::vector<const std::vector<std::string>*> batch;
    for (const auto& words : sentences) batch.push_back(&words);
    // Logits are compared exactly, so the converted tensors must give identical values, not merely
    // close ones.
    EXPECT_EQ(mixed.network.logits(mixed.make_batch(batch)), cnn.network.logits(cnn.make_batch(batch)));
    EXPECT_EQ(mixed.classify_many(sentences, 40), cnn.classify_many(sentences, 40));
}

TEST(SentimentPlanLoading, PadsToTheTallestFilterAndTheWidestTwoDimensionalOne) {
    sentence_test::use_one_thread();
    // Full-width 3, 4, 5 and a 2 x 10 filter: the padded length keeps the filter's width of 10.
    const SentimentPlan::Impl cnn(fixture_dir("sentiment") / "cnn", false);
    // The minimum is the largest of the filter heights and the widest 2D filter width: the heights
    // 3, 4, 5 and 2 are all below the width 10, so 10 is kept.
    EXPECT_EQ(cnn.min_padded_length, 10);
    // A 6 x 4 filter over sentences of one or two words: padded to its height, so every batch convolves.
    const SentimentPlan::Impl tall(fixture_dir("sentiment") / "concat_tall", false);
    // For the single 6 x 4 filter, the larger of height 6 and width 4 gives 6.
    EXPECT_EQ(tall.min_padded_length, 6);
    const SentimentPlan plan(fixture_dir("sentiment") / "concat_tall", false);
    // The empty third sentence is padded like the others and still gets a class, and each class is
    // 0 or 1 for this bundle.
    const auto classes = plan.classify_many({{"the"}, {"of", "cats"}, {}}, 5000);
    ASSERT_EQ(classes.size(), 3u);
    for (std::int64_t c : classes) EXPECT_TRUE(c == 0 || c == 1);
}

TEST(SentimentPlanLoading, SizesListVocabulariesByTheirLargestId) {
    sentence_test::use_one_thread();
    // The extra list repeats "the" and "of": its last entry "paris" has id 9 of a 10-row table.
    const SentimentPlan::Impl impl(fixture_dir("sentiment") / "bilstm_sum", false);
    // Rows are the largest id plus one: "paris" has id 9, so the table has 10 rows even though the
    // list has repeated entries.
    EXPECT_EQ(impl.network_config.extra_rows, 10);
    // Repeated words keep their first ids, 2 and 3.
    EXPECT_EQ(impl.extra_vocab.at("the"), 2);
    EXPECT_EQ(impl.extra_vocab.at("of"), 3);
    EXPECT_EQ(impl.extra_vocab.at("paris"), 9);
    const std::vector<std::string> words = {"paris", "of", "dog"};
    // The first three extra ids follow the words in order; "dog" is not in the extra list and gets
    // id 1.
    const detail::SentimentBatch batch = impl.make_batch({&words});
    EXPECT_EQ(std::vector<std::int64_t>(batch.extra_ids.begin(), batch.extra_ids.begin() + 3),
              (std::vector<std::int64_t>{9, 3, 1}));
}

TEST(SentimentPlanInput, RefusesABudgetOfZeroAndClassifiesEmptySentences) {
    sentence_test::use_one_thread();
    const SentimentPlan plan(fixture_dir("sentiment") / "cnn", false);
    // The budget check happens before the empty-input shortcut, so zero is refused even for no
    // sentences.
    expect_error<std::invalid_argument>([&] { plan.classify_many({}, 0); }, "sentiment batch_size must be positive");
    expect_error<std::invalid_argument>([&] { plan.classify_many({{"the"}}, 0); },
                                        "sentiment batch_size must be positive");
    EXPECT_TRUE(plan.classify_many({}, 1).empty());
    // An empty sentence still gets a class, which lies within the three classes of the "cnn"
    // bundle.
    const std::int64_t empty = plan.classify({});
    EXPECT_GE(empty, 0);
    EXPECT_LT(empty, 3);
    // A document without sentences is returned as it is.
    const Document document("no sentences");
    // same_storage shows the document is returned without being copied.
    EXPECT_TRUE(plan.process(document).same_storage(document));
    EXPECT_TRUE(plan.process_bulk({}).empty());
}

TEST(SentimentWords, LooksWordsUpAsTheVocabularyStoresThem) {
    const detail::Unit2Id vocabulary = {{"<PAD>", 0}, {"<UNK>", 1},       {"paris", 2}, {"cats", 3},
                                        {"new\xC2\xA0york", 4}, {"", 5}, {"\xC3\xA9" "cole", 6}, {"odd", 1}};
    struct Case {
        const char* word;
        bool lower;
        std::int64_t id;
    };
    // As the cases show, "Paris" finds "paris" without lowering and "cats'" finds "cats", yet
    // "Cats'" needs lowering to reach id 3, so the two fallbacks do not combine. A lone apostrophe
    // gives the unknown id, not the empty entry's 5. A literal "<UNK>", "<PAD>" or "odd" keeps the
    // id its entry stores.
    const std::vector<Case> cases = {
        {"paris", false, 2},       {"Paris", false, 2},          {"PARIS", true, 2},
        {"cats'", false, 3},       {"Cats'", false, 1},          {"Cats'", true, 3},
        {"'", false, 1},           {"New York", false, 4},       {"new york", true, 4},
        {"newyork", false, 1},     {"\xC3\x89" "COLE", false, 6}, {"zzz", false, 1},
        {"<UNK>", false, 1},       {"odd", false, 1},            {"<PAD>", false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::sentiment_word_id(vocabulary, c.lower, c.word), c.id) << c.word << " lower " << c.lower;
    }
    // With lowering on, a word whose second byte is not valid UTF-8 is refused, and the message
    // reports offset 1.
    expect_error<std::invalid_argument>([&] { detail::sentiment_word_id(vocabulary, true, "a\xFF"); },
                                        "invalid UTF-8 sequence at byte offset 1");
}

TEST(SentimentWords, BatchesTakeSentencesLongestFirstWithinTheBudget) {
    using Batches = std::vector<std::vector<std::size_t>>;
    struct Case {
        std::vector<std::size_t> lengths;
        std::size_t budget;
        Batches batches;
    };
    // Batches sum sentence lengths, longest first and stable on ties, and a batch closes as soon
    // as the next sentence would exceed the budget. For example, 4000 + 900 = 4900 fits, but
    // adding 200 gives 5100, so 200 and 50 start a new batch even though 50 alone would still fit.
    // 7 + 7 = 14 fills a budget of 14 exactly. A sentence longer than the budget, such as 6000 or
    // 3 against budget 1, gets a batch of its own, and zero-length sentences still form a batch.
    const std::vector<Case> cases = {
        {{3, 6000, 2}, 5000, {{1}, {0, 2}}},
        {{2000, 2000, 2000}, 5000, {{0, 1}, {2}}},
        {{4000, 900, 200, 50}, 5000, {{0, 1}, {2, 3}}},
        {{5, 7, 5, 7, 5}, 14, {{1, 3}, {0, 2}, {4}}},
        {{0, 0, 3}, 1, {{2}, {0, 1}}},
        {{}, 10, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::sentiment_batches(c.lengths, c.budget), c.batches) << "budget " << c.budget;
    }
}

TEST(SentimentWords, PadsBatchesWithPaddingIdsAndFlagsUnknownWords) {
    sentence_test::use_one_thread();
    const SentimentPlan::Impl impl(fixture_dir("sentiment") / "cnn", false);
    const std::vector<std::string> first = {"the", "zzqx", "<UNK>"};
    const std::vector<std::string> second = {"of"};
    const detail::SentimentBatch batch = impl.make_batch({&first, &second});
    // Both sentences are padded to the plan's minimum of 10, so the ids are laid out row by row,
    // with the second sentence starting at offset 10.
    ASSERT_EQ(batch.length, 10);  // the plan's minimum exceeds every sentence
    ASSERT_EQ(batch.ids.size(), 20u);
    const std::int64_t the = impl.pretrain.ids.at("the");
    const std::int64_t of = impl.pretrain.ids.at("of");
    std::vector<std::int64_t> ids(20, 0);
    // An unseen word and the literal "<UNK>" both get id 1; padding positions keep id 0.
    ids[0] = the, ids[1] = 1, ids[2] = 1, ids[10] = of;
    std::vector<std::uint8_t> unknown(20, 0);
    // Only the unseen word and the literal "<UNK>" are flagged unknown; real words and padding
    // stay 0.
    unknown[1] = unknown[2] = 1;
    EXPECT_EQ(batch.ids, ids);
    EXPECT_EQ(batch.unknown, unknown);
    // This bundle produces no extra ids.
    EXPECT_TRUE(batch.extra_ids.empty());
}

}  // namespace
}  // namespace quorvel
