// Loading constituency bundles, bad bundles and bad input, the word lookup, and the document entry points.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/document_test_support.hpp"
#include "models/structure/constituency_impl.hpp"
#include "models/structure/structure_vocabulary.hpp"
#include "quorvel/models.hpp"
#include "sentence_fixture.hpp"
#include "support/expect_error.hpp"

namespace quorvel {
namespace {

using quorvel::testing::expect_error;
using sentence_test::fixture_dir;

// Each failing bundle used below lives in its own subdirectory of this directory.
std::filesystem::path errors() { return fixture_dir("constituency") / "errors"; }

const ConstituencyPlan& plan(const std::string& name) {
    // The map caches one plan per bundle name; unique_ptr keeps each plan at a fixed address, so
    // the returned reference stays valid as later names are inserted. operator[] creates an empty
    // slot on first sight of a name.
    static std::map<std::string, std::unique_ptr<ConstituencyPlan>> loaded;
    auto& slot = loaded[name];
    // Runs on every call, before any loading, so each test gets the one-thread setting even when
    // the plan is already cached.
    sentence_test::use_one_thread();
    if (!slot) slot = std::make_unique<ConstituencyPlan>(fixture_dir("constituency") / name, false);
    return *slot;
}

TEST(ConstituencyPlanLoading, RefusesEachFaultWithItsMessage) {
    sentence_test::use_one_thread();
    // Messages shared by several fault cases are named once so each case below can reuse them.
    const std::string architecture =
        "unsupported constituency architecture; the native profile requires IN_ORDER/MAX/LSTM with ReLU, one tree "
        "layer, ordinary output layers, and no parser attention or PEFT";
    const std::string rows = "constituency vocabularies disagree with embedding rows";
    const std::string hidden = "constituency hidden dimensions disagree";
    const std::string dimensions = "constituency model dimensions must be positive";
    const std::string shape = "constituency tensor has an unexpected shape: ";
    // Each pair names a broken fixture bundle under errors() and the exact message its load must
    // raise.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"wrong_processor", "expected a constituency bundle, got 'sentiment'"},
        {"top_down", architecture},
        {"no_composition", "missing JSON key 'constituency_composition' at assets.config"},
        {"capital_relu", architecture},
        {"no_tree_layers", architecture},
        {"maxout", architecture},
        {"pattn", architecture},
        {"rattn", architecture},
        {"peft", architecture},
        {"boundary_lower_case", "unsupported constituency sentence boundary profile: 'everything'"},
        {"tag_dim_negative", "constituency model dimensions must be positive"},
        {"no_hidden_size", "constituency model dimensions must be positive"},
        {"no_output_layers", "constituency model dimensions must be positive"},
        {"tag_source_upper", "unsupported constituency tag source: 'XPOS'"},
        {"no_runtime_contract", "missing JSON key 'runtime_contract' at assets"},
        {"unary_negative", "constituency unary limit cannot be negative"},
        {"unary_fraction", "expected JSON integer at assets.unary_limit"},
        {"no_root_labels", "constituency model has no root labels"},
        {"no_shift", "constituency transition table is incomplete"},
        {"open_negative", "constituency Open transition is incomplete"},
        {"open_no_labels", "constituency Open transition is incomplete"},
        {"open_without_index", "missing JSON key 'open_index' at assets.transitions[2]"},
        {"capital_kind", "unknown constituency transition kind: 'Shift'"},
        {"delta_not_strings", "expected JSON string at assets.delta_words[]"},
        {"unk_two", "constituency pretrain vocabulary has invalid PAD/UNK ids"},
        {"lower_null", "expected JSON boolean at assets.pretrain_vocab.lower"},
        {"uint16_tensor", "ATen view does not support bundle dtype: uint16"},
        {"no_reverse_bias", "missing constituency tensor: 'word_lstm.bias_hh_l1_reverse'"},
        {"no_start_embedding", "missing constituency tensor: 'word_start_embedding'"},
        {"no_output_bias", "missing constituency tensor: 'output_layers.1.bias'"},
        {"embedding_rows", rows},
        {"delta_rows_distinct", rows},
        {"tag_rows", rows},
        {"transition_rows", rows},
        {"dummy_width", hidden},
        {"word_to_constituent_rows", hidden},
        {"reduce_three_dims", hidden},
        {"stack_lstm_shape", "constituency LSTM tensor has the wrong shape: 'constituent_stack.lstm.weight_hh_l0'"},
        {"charlm_without_assets", "constituency charLM tensors have no assets"},
        {"forward_charlm_backward", "constituency forward charLM has the wrong direction"},
        {"backward_charlm_forward", "constituency backward charLM has the wrong direction"},
        {"charlm_direction_missing", "missing JSON key 'forward' at assets.charlm"},
        {"scores_per_transition", "constituency output layer has the wrong shape"},
        {"scorer_input", shape + "'output_layers.0.weight'"},
        {"word_lstm_input", "constituency LSTM tensor has the wrong shape: 'word_lstm.weight_ih_l0'"},
        {"end_embedding_width", shape + "'word_end_embedding'"},
        {"transition_width", shape + "'transition_embedding.weight'"},
        {"reduce_bias_short", shape + "'reduce_linear.bias'"},
        {"integer_weights", "constituency tensor has an unexpected dtype: 'reduce_linear.weight'"},
        {"open_past_dummies", "constituency Open index is outside dummy embeddings"},
        {"vocab_id_past_table", rows},
        {"vocab_id_negative", rows},
        {"huge_layers", dimensions},
        {"huge_hidden", dimensions},
        {"huge_unary_limit", "constituency unary limit cannot be negative"},
        {"many_layers", "missing constituency tensor: 'word_lstm.weight_ih_l1'"},
        {"many_output_layers", "missing constituency tensor: 'output_layers.2.weight'"},
    };
    // SCOPED_TRACE attaches the bundle name to any failure, since many cases expect the same
    // message.
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        // Constructed with true as the second argument, unlike the cached plans in this file,
        // which use false.
        expect_error<ConstituencyModelError>([&] { ConstituencyPlan(errors() / name, true); }, message);
    }
    // Malformed JSON only has to report where the parse failed, so the test looks for " at JSON
    // byte " instead of a fixed message.
    try {
        ConstituencyPlan(errors() / "assets_not_json", false);
        ADD_FAILURE() << "malformed assets loaded";
    } catch (const ConstituencyModelError& error) {
        EXPECT_NE(std::string(error.what()).find(" at JSON byte "), std::string::npos) << error.what();
    }
    // A missing directory must surface as a ModelBundleError as it is, not wrapped;
    // ConstituencyModelError is caught first so that a wrapped error is reported as a failure
    // rather than accepted.
    try {
        ConstituencyPlan(errors() / "does_not_exist", false);
        ADD_FAILURE() << "a missing bundle loaded";
    } catch (const ConstituencyModelError& error) {
        ADD_FAILURE() << "wrapped: " << error.what();
    } catch (const ModelBundleError&) {
    }
}

TEST(ConstituencyPlanLoading, ReadsTheProfileItAccepts) {
    sentence_test::use_one_thread();
    // Impl exposes the parsed configuration fields that the public plan keeps hidden.
    const ConstituencyPlan::Impl plain(fixture_dir("constituency") / "plain", false);
    EXPECT_FALSE(plain.uses_xpos);
    EXPECT_FALSE(plain.network_config.boundary_vectors);
    // The plain bundle has 8 transitions and 6 dummy rows, and transition 7 is an Open carrying
    // two labels.
    EXPECT_EQ(plain.rules.transitions.size(), 8u);
    EXPECT_EQ(plain.rules.dummy_rows, 6);
    EXPECT_EQ(plain.rules.transitions[7].labels, (std::vector<std::string>{"S", "VP"}));
    // The delta list repeats "the" and "of" before later words: ids are first positions plus 2, and the
    // table keeps one row per list entry.
    EXPECT_EQ(plain.delta_vocab.at("the"), 2);
    EXPECT_EQ(plain.delta_vocab.at("of"), 3);
    // By the rule above, "Paris" with id 55 sits at list position 53.
    EXPECT_EQ(plain.delta_vocab.at("Paris"), 55);
    EXPECT_EQ(plain.network_config.delta_rows, 76);

    const ConstituencyPlan::Impl xpos(fixture_dir("constituency") / "boundary_xpos", false);
    EXPECT_TRUE(xpos.uses_xpos);
    EXPECT_TRUE(xpos.network_config.boundary_vectors);
    EXPECT_EQ(xpos.network_config.tag_embedding_dim, 0);  // and no tag embedding in the bundle
    EXPECT_EQ(xpos.rules.root_labels.size(), 1u);
    EXPECT_TRUE(xpos.pretrain.lower);
    // The public accessor reports the same tag source that the Impl field shows.
    EXPECT_TRUE(plan("boundary_xpos").uses_xpos());
    EXPECT_FALSE(plan("plain").uses_xpos());
}

TEST(ConstituencyPlanLoading, ConvertsTensorsStoredInAMinorityDtypeToTheOthersType) {
    // "mixed" is "plain" with two of its tensors stored as float64: it parses exactly as "plain".
    const ConstituencyPlan& mixed = plan("mixed");
    // Counts tensors stored as float64; each true comparison adds 1 to the count.
    std::size_t wider = 0;
    for (const TensorDescriptor& tensor : mixed.bundle().tensors()) wider += tensor.dtype == "float64";
    EXPECT_EQ(wider, 2u);
    // Sentences and tags come from the reference record of the plain bundle, so both parsers read
    // the same input.
    const detail::JsonValue& reference = sentence_test::reference("constituency").at("plain");
    const auto sentences = sentence_test::string_lists(reference.at("sentences"));
    const auto tags = sentence_test::string_lists(reference.at("tags"));
    // A tree, or the error of a sentence the parser cannot finish.
    const auto outcome = [&](const ConstituencyPlan& parser, std::size_t k) {
        // Comparing error text as well means a sentence that fails in plain must fail in mixed
        // with the same message.
        try {
            return parser.parse(sentences[k], tags[k]).to_string();
        } catch (const ConstituencyModelError& error) {
            return std::string(error.what());
        }
    };
    for (std::size_t k = 0; k < sentences.size(); ++k) EXPECT_EQ(outcome(mixed, k), outcome(plan("plain"), k)) << k;
}

TEST(ConstituencyWords, LooksWordsUpAsTheVocabularyStoresThem) {
    // "Odd" and "Only" map to the UNK id 1. An exact hit on UNK counts as a miss, so "Odd" falls
    // back to lower-cased "odd" and gets 4, while "Only" has no lower-case entry and stays 1.
    const detail::Unit2Id vocabulary = {{"<PAD>", 0}, {"<UNK>", 1}, {"paris", 2}, {"new\xC2\xA0york", 3},
                                        {"Odd", 1},   {"odd", 4},   {"Only", 1}};
    struct Case {
        const char* word;
        bool lower;
        std::int64_t id;
    };
    // Traced: "Paris" with lower false misses exactly, then finds "paris" and gets 2. "New York"
    // becomes "New\xC2\xA0York", misses, and then lower-cased hits 3. "cats'" and "zzz" miss both
    // ways and get UNK 1. "<PAD>" hits 0 directly.
    const std::vector<Case> cases = {
        {"paris", false, 2}, {"Paris", false, 2}, {"PARIS", true, 2},  {"New York", false, 3},
        {"new york", true, 3}, {"Odd", false, 4},  {"Only", false, 1}, {"cats'", false, 1},
        {"zzz", false, 1},   {"<PAD>", false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::constituency_pretrained_id(vocabulary, c.lower, c.word), c.id) << c.word;
    }
    // pretrained_form turns spaces into no-break spaces and leaves the tab untouched.
    EXPECT_EQ(detail::pretrained_form("New York\tcity", false), "New\xC2\xA0York\tcity");
    // Lower-casing is needed only when the first lookup fails.
    EXPECT_EQ(detail::constituency_pretrained_id(vocabulary, false, "paris"), 2);
    // Invalid UTF-8 is rejected with the offset of the bad byte: 0xFF follows "x", so the offset
    // is 1.
    expect_error<std::invalid_argument>([&] { detail::constituency_pretrained_id(vocabulary, false, "x\xFF"); },
                                        "invalid UTF-8 sequence at byte offset 1");
}

TEST(ConstituencyInput, RefusesEmptySentencesAndMismatchedTags) {
    const ConstituencyPlan& parser = plan("plain");
    // An empty sentence is refused even when a tag list is supplied.
    expect_error<ConstituencyModelError>([&] { parser.parse({}, {"NOUN"}); },
                                         "constituency parser cannot parse an empty sentence");
    expect_error<ConstituencyModelError>([&] { parser.parse({"the", "cat"}, {"DET"}); },
                                         "constituency words and tags have different lengths");
    // Batch lengths are checked before any sentence is parsed.
    expect_error<ConstituencyModelError>([&] { parser.parse_many({{"the"}}, {}); },
                                         "constituency sentence and tag batches have different lengths");
    // An empty batch returns an empty result instead of an error.
    EXPECT_TRUE(parser.parse_many({}, {}).empty());
    // The first failing sentence decides, as if they were parsed in turn.
    expect_error<ConstituencyModelError>([&] { parser.parse_many({{"the"}, {}, {"a", "b"}}, {{"DET"}, {}, {"X"}}); },
                                         "constituency parser cannot parse an empty sentence");
    // Here sentence 1 has one tag for two words and comes before the empty sentence 2, so the
    // length error is the one raised.
    expect_error<ConstituencyModelError>(
        [&] { parser.parse_many({{"the"}, {"a", "b"}, {}}, {{"DET"}, {"X"}, {}}); },
        "constituency words and tags have different lengths");
    // Leaves and preterminals keep the texts as given.
    const ConstituencyTree tree = parser.parse({"New York", "Odd"}, {"PROPN", "UNSEEN"});
    // The leaves keep "New York" with its ordinary space, and the tag "UNSEEN" does not stop the
    // parse.
    EXPECT_EQ(tree.leaf_labels(), (std::vector<std::string>{"New York", "Odd"}));
}

// One sentence of words with universal and language-specific tags; a tag left empty is absent.
SentenceInput tagged(const std::vector<std::string>& words, const std::vector<std::string>& upos,
                     const std::vector<std::string>& xpos) {
    // make_sentence gives each token a single word, so words[0] is the word to tag.
    SentenceInput sentence = quorvel::testing::make_sentence(words);
    for (std::size_t i = 0; i < words.size(); ++i) {
        WordInput& word = sentence.tokens[i].words[0];
        // An empty string leaves the tag absent instead of setting it to "".
        if (!upos[i].empty()) word.upos = upos[i];
        if (!xpos[i].empty()) word.xpos = xpos[i];
    }
    return sentence;
}

TEST(ConstituencyDocuments, StoreOneTreePerSentenceFromTheModelsTags) {
    const std::vector<std::vector<std::string>> words = {{"the", "cat", "sat"}, {"Paris"}, {"a", "b", "c", "d"}};
    const std::vector<std::vector<std::string>> upos = {{"DET", "NOUN", "VERB"}, {"PROPN"}, {"X", "X", "X", "X"}};
    const std::vector<std::vector<std::string>> xpos = {{"DT", "NN", "VBD"}, {"NNP"}, {"CC", "CD", "DT", "IN"}};
    std::vector<SentenceInput> records;
    for (std::size_t s = 0; s < words.size(); ++s) records.push_back(tagged(words[s], upos[s], xpos[s]));

    // The plain bundle reads universal tags and boundary_xpos reads language-specific ones, so
    // each bundle is paired with the matching tag lists.
    for (const auto& [bundle, tags] : {std::pair{"plain", upos}, std::pair{"boundary_xpos", xpos}}) {
        SCOPED_TRACE(bundle);
        // A fresh document for each bundle, so the trees from one bundle do not carry over into
        // the other.
        const Document document("", records);
        const Document result = plan(bundle).process(document);
        // process writes into the document it is given and returns one sharing that storage, which
        // is why the trees are read from document below.
        EXPECT_TRUE(result.same_storage(document));
        // The trees from the direct batch parse are the reference the stored trees must equal.
        const std::vector<ConstituencyTree> trees = plan(bundle).parse_many(words, tags);
        for (std::size_t s = 0; s < words.size(); ++s) {
            const auto tree = document.sentences().at(static_cast<std::int64_t>(s)).constituency();
            ASSERT_TRUE(tree);
            EXPECT_EQ(tree->to_string(), trees[s].to_string());
            EXPECT_EQ(tree->leaf_labels(), words[s]);
        }
        // A second run replaces every tree.
        const auto before = document.sentences().at(0).constituency();
        plan(bundle).process(document);
        // A second run stores new tree nodes rather than reusing the old ones, while the text of
        // the tree is unchanged.
        EXPECT_FALSE(document.sentences().at(0).constituency()->same_node(*before));
        EXPECT_EQ(document.sentences().at(0).constituency()->to_string(), before->to_string());
    }
}

TEST(ConstituencyDocuments, AMissingTagFailsTheWholeDocument) {
    const std::vector<std::string> words = {"the", "cat"};
    // The last word lacks its universal tag: nothing is written.
    Document missing("", {tagged(words, {"DET", "NOUN"}, {"DT", "NN"}), tagged(words, {"DET", ""}, {"DT", "NN"})});
    expect_error<ConstituencyModelError>([&] { plan("plain").process(missing); },
                                         "constituency requires UPOS on every word");
    // The first sentence was well tagged yet also has no tree, so tags are checked for the whole
    // document before anything is written.
    EXPECT_FALSE(missing.sentences().at(0).constituency());
    // A language-specific model ignores universal tags and needs its own.
    Document universal_only("", {tagged(words, {"DET", "NOUN"}, {"", ""})});
    expect_error<ConstituencyModelError>([&] { plan("boundary_xpos").process(universal_only); },
                                         "constituency requires XPOS on every word");
    Document no_universal("", {tagged(words, {"", ""}, {"DT", "NN"})});
    // The XPOS bundle accepts words that have no universal tag at all.
    plan("boundary_xpos").process(no_universal);
    EXPECT_TRUE(no_universal.sentences().at(0).constituency());
}

TEST(ConstituencyDocuments, TheBatchFormStopsAtTheFirstFailingDocument) {
    const std::vector<std::string> words = {"the", "cat"};
    const SentenceInput good = tagged(words, {"DET", "NOUN"}, {"DT", "NN"});
    const SentenceInput untagged = tagged(words, {"DET", ""}, {"DT", "NN"});
    SentenceInput empty;

    // Documents are handled in order: the first one keeps its tree, and the failing second one and
    // the untouched third one get none, not even the good first sentence of the second.
    std::vector<Document> documents{Document("", {good}), Document("", {good, untagged}), Document("", {good})};
    expect_error<ConstituencyModelError>([&] { plan("plain").process_bulk(documents); },
                                         "constituency requires UPOS on every word");
    EXPECT_TRUE(documents[0].sentences().at(0).constituency());
    EXPECT_FALSE(documents[1].sentences().at(0).constituency());
    EXPECT_FALSE(documents[2].sentences().at(0).constituency());

    // A parse failure on the empty SentenceInput stops the batch in the same way as a missing tag.
    std::vector<Document> parse_failure{Document("", {good}), Document("", {good, empty}), Document("", {good})};
    expect_error<ConstituencyModelError>([&] { plan("plain").process_bulk(parse_failure); },
                                         "constituency parser cannot parse an empty sentence");
    EXPECT_TRUE(parse_failure[0].sentences().at(0).constituency());
    EXPECT_FALSE(parse_failure[1].sentences().at(0).constituency());
    EXPECT_FALSE(parse_failure[2].sentences().at(0).constituency());

    std::vector<Document> fine{Document("", {good}), Document("no sentences"), Document("", {good, good})};
    // The batch returns one result per input document, including the one built from text alone.
    const std::vector<Document> results = plan("plain").process_bulk(fine);
    ASSERT_EQ(results.size(), 3u);
    // The second sentence of the third document equals a direct parse of the same words and tags.
    EXPECT_EQ(results[2].sentences().at(1).constituency()->to_string(),
              plan("plain").parse(words, {"DET", "NOUN"}).to_string());
    // An empty batch returns no documents.
    EXPECT_TRUE(plan("plain").process_bulk({}).empty());
}

}  // namespace
}  // namespace quorvel
