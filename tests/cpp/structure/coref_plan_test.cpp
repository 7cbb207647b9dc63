// The coreference plan: loading and its refusals, resolve against the eager reference on random bundles
// (tiny ones over several configurations and one of realistic sizes over windows of 512 subwords), weights
// stored in other floating-point types, the document entry points and their failures.

#include <gtest/gtest.h>

#include <c10/util/Exception.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "quorvel/bundle.hpp"
#include "quorvel/encoders.hpp"
#include "quorvel/models.hpp"
#include "quorvel/pipeline.hpp"
#include "structure/coref_fixture.hpp"
#include "support/expect_error.hpp"

namespace quorvel {
namespace {

using testing::chain_texts;
using testing::coref_fixture;
using testing::empty_word_texts;

// "<type>: <message>" of what a call throws, for one table over several exception types.
template <class Call>
std::string outcome(Call&& call) {
    // Returns "loaded" when the call does not throw. The named types are tried before
    // std::exception, whose fallback text uses the implementation-defined typeid name. c10::Error
    // is printed without its backtrace so that its text can be compared exactly.
    try {
        call();
    } catch (const CorefModelError& error) {
        return std::string("CorefModelError: ") + error.what();
    } catch (const TransformerError& error) {
        return std::string("TransformerError: ") + error.what();
    } catch (const WordPieceError& error) {
        return std::string("WordPieceError: ") + error.what();
    } catch (const detail::JsonError& error) {
        return std::string("JsonError: ") + error.what();
    } catch (const ModelBundleError& error) {
        return std::string("ModelBundleError: ") + error.what();
    } catch (const c10::Error& error) {
        return std::string("LibTorch: ") + error.what_without_backtrace();
    } catch (const std::exception& error) {
        return std::string("other ") + typeid(error).name() + ": " + error.what();
    }
    return "loaded";
}

// Each directory under errors holds a bundle broken in one way and named by its row, and each row
// gives the exact outcome of constructing a plan from it. The checksum bundle loads here because
// checksums are verified only when the constructor's second argument is true, as the lines after
// the loop show.
TEST(CorefPlanLoading, EveryRefusalNamesItsFault) {
    // These are shared prefixes; each row adds the tensor name or JSON path that the message ends
    // with.
    const std::string shape = "CorefModelError: coref tensor has an unexpected shape: ";
    const std::string outside = "CorefModelError: coref subword id is outside the transformer vocabulary at ";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"processor_ner", "CorefModelError: expected a coref bundle, got 'ner'"},
        {"assets_not_json", "JsonError: expected object key at JSON byte 1"},
        {"config_missing", "JsonError: missing JSON key 'config' at assets"},
        {"hidden_size_missing", "JsonError: missing JSON key 'hidden_size' at assets.config"},
        {"hidden_size_string", "JsonError: expected JSON integer at assets.config.hidden_size"},
        {"rough_k_float", "JsonError: expected JSON integer at assets.config.rough_k"},
        {"singletons_string", "JsonError: expected JSON boolean at assets.config.singletons"},
        {"window_four", "CorefModelError: coref config dimensions are invalid"},
        {"rough_k_zero", "CorefModelError: coref config dimensions are invalid"},
        {"layers_negative", "CorefModelError: coref config dimensions are invalid"},
        {"embedding_size_zero", "CorefModelError: coref config dimensions are invalid"},
        {"dtype_int32", "CorefModelError: ATen view does not support coref bundle dtype: int32"},
        {"dtype_before_transformer", "CorefModelError: ATen view does not support coref bundle dtype: uint8"},
        {"transformer_missing", "JsonError: missing JSON key 'transformer' at assets"},
        {"transformer_backend", "TransformerError: unsupported transformer runtime backend"},
        {"transformer_hidden", "CorefModelError: coref transformer hidden size disagrees with config"},
        {"transformer_vocabulary", "WordPieceError: WordPiece vocabulary cannot be empty"},
        {"cls_id_missing", "JsonError: missing JSON key 'cls_id' at assets.transformer.tokenizer"},
        {"eos_id_float", "JsonError: expected JSON integer at assets.transformer.tokenizer.eos_id"},
        {"pad_id_missing", "JsonError: missing JSON key 'pad_id' at assets.transformer.tokenizer"},
        {"contract_missing", "JsonError: missing JSON key 'runtime_contract' at assets"},
        {"map_missing", "JsonError: missing JSON key 'tokenizer_map_ids' at assets.runtime_contract"},
        {"map_list", "JsonError: expected JSON object at assets.runtime_contract.tokenizer_map_ids"},
        {"map_value_number", "JsonError: expected JSON array at assets.runtime_contract.tokenizer_map_ids.Hello"},
        {"map_element_string", "JsonError: expected JSON integer"},
        {"tensor_missing", "CorefModelError: missing coref tensor: 'sp.conv.1.bias'"},
        {"first_tensor_missing", "CorefModelError: missing coref tensor: 'we.attn.weight'"},
        {"start_map_missing", "CorefModelError: missing coref tensor: 'a_scorer.start_map.weight'"},
        {"speaker_emb_missing", "CorefModelError: missing coref tensor: 'pw.speaker_emb.weight'"},
        {"hidden_bias_missing", "CorefModelError: missing coref tensor: 'a_scorer.hidden.3.bias'"},
        {"attn_width", "CorefModelError: coref tensor dimensions disagree"},
        {"rough_not_square", "CorefModelError: coref tensor dimensions disagree"},
        {"rough_three_dims", "CorefModelError: coref tensor dimensions disagree"},
        {"distance_rows", "CorefModelError: coref tensor dimensions disagree"},
        {"attn_one_dim", "CorefModelError: coref tensor dimensions disagree"},
        {"checksum", "loaded"},
        // Every shape the scorers read, in terms of the configuration and of the layers around it.
        {"conv_kernel_four", shape + "'sp.conv.0.weight'"},
        {"conv_channels", shape + "'sp.conv.1.weight'"},
        {"conv_bias_short", shape + "'sp.conv.0.bias'"},
        {"conv_inputs", shape + "'sp.conv.0.weight'"},
        {"attn_rows", shape + "'we.attn.weight'"},
        {"rough_bias_short", shape + "'rough_scorer.bilinear.bias'"},
        {"speaker_rows", shape + "'pw.speaker_emb.weight'"},
        {"pair_width_speakers", shape + "'a_scorer.hidden.0.weight'"},
        {"pair_width", shape + "'a_scorer.hidden.0.weight'"},
        {"hidden_chain", shape + "'a_scorer.hidden.3.weight'"},
        {"out_rows", shape + "'a_scorer.out.weight'"},
        {"start_map_narrow", shape + "'a_scorer.start_map.weight'"},
        {"span_width", shape + "'sp.emb.weight'"},
        {"span_chain", shape + "'sp.ffnn.6.weight'"},
        {"zeros_rows", shape + "'zeros_predictor.2.weight'"},
        {"zeros_input", shape + "'zeros_predictor.0.weight'"},
        {"integer_weights", "CorefModelError: coref tensor has an unexpected dtype: 'sp.ffnn.3.weight'"},
        {"hidden_size_huge", "CorefModelError: coref config dimensions are invalid"},
        {"window_huge", "CorefModelError: coref config dimensions are invalid"},
        {"batch_huge", "CorefModelError: coref config dimensions are invalid"},
        {"window_past_transformer", "CorefModelError: coref config dimensions are invalid"},
        {"layers_huge", "CorefModelError: missing coref tensor: 'a_scorer.hidden.6.weight'"},
        {"map_id_past", outside + "assets.runtime_contract.tokenizer_map_ids.Hello"},
        {"map_id_negative", outside + "assets.runtime_contract.tokenizer_map_ids.n't"},
        {"cls_id_past", outside + "assets.transformer.tokenizer.cls_id"},
        {"eos_id_negative", outside + "assets.transformer.tokenizer.eos_id"},
    };
    for (const auto& [name, expected] : cases) {
        // The plan is built only for its constructor, which is where each of these refusals
        // surfaces.
        EXPECT_EQ(outcome([&] { CorefPlan plan(coref_fixture("errors") / name); }), expected) << name;
    }
    // rfind at 0 tests for a prefix, so only the exception type is pinned, not the rest of the
    // message.
    EXPECT_EQ(outcome([] { CorefPlan plan(coref_fixture("errors") / "checksum", true); }).rfind("ModelBundleError: ", 0),
              0u);
    // A directory that does not exist also fails as a bundle error.
    EXPECT_EQ(outcome([] { CorefPlan plan(coref_fixture("errors") / "absent"); }).rfind("ModelBundleError: ", 0), 0u);
}

// These bundles sit at the edges of what loading accepts, and each is constructed with checksum
// verification on.
TEST(CorefPlanLoading, EdgesOfTheProfileLoad) {
    for (const char* name : {"minimal", "null_flags", "other_dtypes", "two_layers"}) {
        EXPECT_EQ(outcome([&] { CorefPlan plan(coref_fixture("loadable") / name, true); }), "loaded") << name;
    }
    // This one is constructed without the second argument, so checksums_verified is false below.
    CorefPlan minimal(coref_fixture("loadable") / "minimal");
    EXPECT_FALSE(minimal.predicts_singletons());
    EXPECT_FALSE(minimal.predicts_zero_anaphora());
    EXPECT_EQ(minimal.bundle().processor(), "coref");
    EXPECT_FALSE(minimal.bundle().checksums_verified());
    // Windows of 5 ids carry 3 subwords; a document of several windows resolves.
    const CorefPrediction prediction = minimal.resolve({"the", "unbelievable", "he", "walked", "."}, {0, 0, 1, 1, 1});
    // Even with singletons and zero anaphora off, the prediction keeps one zero-word list per
    // cluster.
    EXPECT_EQ(prediction.word_clusters.size(), prediction.zero_words.size());

    const CorefPlan full(coref_fixture("bundles") / "full", true);
    EXPECT_TRUE(full.predicts_singletons());
    EXPECT_TRUE(full.predicts_zero_anaphora());
    EXPECT_TRUE(full.bundle().checksums_verified());
    // A plan that has been moved into keeps the bundle.
    CorefPlan moved = std::move(minimal);
    EXPECT_EQ(moved.bundle().processor(), "coref");
}

// --- against the eager reference

std::vector<std::string> strings(const detail::JsonValue& list) {
    std::vector<std::string> out;
    for (const auto& item : list.as_array()) out.push_back(item.as_string());
    return out;
}

std::vector<std::uint64_t> positions(const detail::JsonValue& list) {
    std::vector<std::uint64_t> out;
    for (const auto& item : list.as_array()) out.push_back(static_cast<std::uint64_t>(item.as_integer()));
    return out;
}

// Rebuilds a CorefPrediction from the reference JSON: word_clusters and zero_words as position
// lists, and span_clusters as lists of [start, end] pairs.
CorefPrediction expected_prediction(const detail::JsonValue& value) {
    CorefPrediction prediction;
    for (const auto& cluster : value.at("word_clusters").as_array()) prediction.word_clusters.push_back(positions(cluster));
    for (const auto& cluster : value.at("span_clusters").as_array()) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
        for (const auto& span : cluster.as_array()) {
            spans.emplace_back(span.as_array()[0].as_integer(), span.as_array()[1].as_integer());
        }
        prediction.span_clusters.push_back(std::move(spans));
    }
    for (const auto& cluster : value.at("zero_words").as_array()) prediction.zero_words.push_back(positions(cluster));
    return prediction;
}

// Turns the reference's sentences into the same kind of Document the fixture builds; a null
// speaker stays absent.
Document reference_document(const detail::JsonValue& sentences) {
    std::vector<testing::CorefSentence> records;
    for (const auto& sentence : sentences.as_array()) {
        testing::CorefSentence record{strings(sentence.at("words")), strings(sentence.at("upos")), std::nullopt, {}};
        if (!sentence.at("speaker").is_null()) record.speaker = sentence.at("speaker").as_string();
        for (const auto& pair : sentence.at("empty_words").as_array()) {
            record.empty_words.emplace_back(pair.as_array()[0].as_integer(), pair.as_array()[1].as_integer());
        }
        records.push_back(std::move(record));
    }
    return testing::coref_document(records);
}

// A reference position is an integer for a regular word and an [id, k] pair for an empty word,
// matching position_text.
std::string reference_position(const detail::JsonValue& position) {
    if (position.is_integer()) return std::to_string(position.as_integer());
    return std::to_string(position.as_array()[0].as_integer()) + "." + std::to_string(position.as_array()[1].as_integer());
}

// Formats the reference's chains the way chain_text does. Each chain is [index, mentions,
// representative text, representative index or null], and each mention is [sentence, start, end].
// The end is printed only when the start is a regular word.
std::vector<std::string> reference_chains(const detail::JsonValue& chains) {
    std::vector<std::string> texts;
    for (const auto& chain : chains.as_array()) {
        const auto& fields = chain.as_array();
        std::string text = std::to_string(fields[0].as_integer()) + " '" + fields[2].as_string() + "' @" +
                           (fields[3].is_null() ? std::string("-") : std::to_string(fields[3].as_integer())) + ":";
        for (const auto& mention : fields[1].as_array()) {
            const auto& parts = mention.as_array();
            text += " " + std::to_string(parts[0].as_integer()) + ":" + reference_position(parts[1]);
            if (parts[1].is_integer()) text += "-" + reference_position(parts[2]);
        }
        texts.push_back(std::move(text));
    }
    return texts;
}

// Builds the list that empty_word_texts should show. It puts the input empty words of every
// sentence first, each as pro, then inserts every generated [sentence, id, k] after the last entry
// whose sentence is not later than its own.
std::vector<std::string> reference_empty_words(const detail::JsonValue& sentences, const detail::JsonValue& added) {
    std::vector<std::string> texts;
    const auto& list = sentences.as_array();
    for (std::size_t s = 0; s < list.size(); ++s) {
        for (const auto& pair : list[s].at("empty_words").as_array()) {
            texts.push_back(std::to_string(s) + ":" + std::to_string(pair.as_array()[0].as_integer()) + "." +
                            std::to_string(pair.as_array()[1].as_integer()) + " pro");
        }
    }
    // Generated empty words follow the input ones of their sentence.
    for (const auto& word : added.as_array()) {
        const auto& parts = word.as_array();
        const std::string text = std::to_string(parts[0].as_integer()) + ":" + std::to_string(parts[1].as_integer()) +
                                 "." + std::to_string(parts[2].as_integer()) + " _";
        // Starting at begin puts a generated word first when no entry of its sentence or an
        // earlier one precedes it. For example, with only "1:2.1 pro" present, [0, 1, 1] goes in
        // front.
        auto at = texts.begin();
        for (auto it = texts.begin(); it != texts.end(); ++it) {
            // std::stoll stops at the colon and so reads the sentence number. A later generated
            // word of the same sentence lands after an earlier one, which keeps the reference's
            // order within each sentence.
            if (std::stoll(*it) <= parts[0].as_integer()) at = it + 1;
        }
        texts.insert(at, text);
    }
    return texts;
}

// The reference is parsed once, on first use, and shared by every test; a function-local static is
// initialized only once, even across threads.
const detail::JsonValue& reference() {
    static const detail::JsonValue value = detail::load_json(coref_fixture("reference.json"));
    return value;
}

// Compares the three lists separately, so a failure names the list that differs.
void expect_same(const CorefPrediction& actual, const CorefPrediction& expected, const std::string& where) {
    EXPECT_EQ(actual.word_clusters, expected.word_clusters) << where;
    EXPECT_EQ(actual.span_clusters, expected.span_clusters) << where;
    EXPECT_EQ(actual.zero_words, expected.zero_words) << where;
}

// The parameter names both a bundle directory and its entry in reference.json.
class CorefReference : public ::testing::TestWithParam<std::string> {};

TEST_P(CorefReference, ResolvesAsTheEagerReference) {
    const CorefPlan plan(coref_fixture("bundles") / GetParam());
    std::size_t index = 0;
    std::size_t clusters = 0;
    for (const auto& c : reference().at(GetParam()).at("resolve").as_array()) {
        const CorefPrediction expected = expected_prediction(c.at("prediction"));
        clusters += expected.word_clusters.size();
        expect_same(plan.resolve(strings(c.at("words")), positions(c.at("sentence_ids")), strings(c.at("speakers"))),
                    expected, GetParam() + " list " + std::to_string(index++));
    }
    // Requiring more than ten clusters in all keeps the comparison from passing on predictions
    // that are all empty.
    EXPECT_GT(clusters, 10u);
}

TEST_P(CorefReference, WritesDocumentsAsTheEagerReference) {
    const CorefPlan plan(coref_fixture("bundles") / GetParam());
    std::size_t index = 0;
    for (const auto& c : reference().at(GetParam()).at("process").as_array()) {
        const Document document = reference_document(c.at("sentences"));
        // process writes into the given document and returns a handle to the same storage, so the
        // document itself is inspected afterwards.
        const Document result = plan.process(document);
        EXPECT_TRUE(result.same_storage(document));
        const std::string where = GetParam() + " document " + std::to_string(index++);
        EXPECT_EQ(chain_texts(document), reference_chains(c.at("result").at("chains"))) << where;
        EXPECT_EQ(empty_word_texts(document), reference_empty_words(c.at("sentences"), c.at("result").at("empty_words")))
            << where;
    }
}

// The bundle name becomes the suffix of each test's name.
INSTANTIATE_TEST_SUITE_P(Bundles, CorefReference, ::testing::Values("plain", "full", "flat", "minilm"),
                         [](const auto& info) { return info.param; });

// --- weights stored in other floating-point types

// What a prediction over words of these sentence ids is, whatever the weights: one entry per cluster in each
// list, clusters of distinct words in ascending order, each word's span around it inside its sentence, and
// zero words among their cluster's words.
void expect_well_formed(const CorefPrediction& prediction, const std::vector<std::uint64_t>& ids,
                        const std::string& where) {
    // An ASSERT failure returns from this helper only, so the caller's loop goes on to the next
    // list.
    ASSERT_EQ(prediction.span_clusters.size(), prediction.word_clusters.size()) << where;
    ASSERT_EQ(prediction.zero_words.size(), prediction.word_clusters.size()) << where;
    // seen marks words already placed in a cluster, so a word that appears in two clusters fails.
    std::vector<bool> seen(ids.size(), false);
    for (std::size_t c = 0; c < prediction.word_clusters.size(); ++c) {
        const std::vector<std::uint64_t>& words = prediction.word_clusters[c];
        ASSERT_EQ(prediction.span_clusters[c].size(), words.size()) << where;
        EXPECT_FALSE(words.empty()) << where;
        EXPECT_TRUE(std::is_sorted(words.begin(), words.end())) << where;
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::uint64_t word = words[i];
            ASSERT_LT(word, ids.size()) << where;
            EXPECT_FALSE(seen[word]) << where << " word " << word;
            seen[word] = true;
            const auto [start, end] = prediction.span_clusters[c][i];
            ASSERT_TRUE(start <= word && word < end && end <= ids.size()) << where << " word " << word;
            // Checking a span's first and last word is enough when sentence ids never decrease
            // along the words.
            EXPECT_TRUE(ids[start] == ids[word] && ids[end - 1] == ids[word]) << where << " word " << word;
        }
        for (const std::uint64_t zero : prediction.zero_words[c]) {
            // binary_search relies on the sort order checked above.
            EXPECT_TRUE(std::binary_search(words.begin(), words.end(), zero)) << where;
        }
    }
}

TEST(CorefDtypes, StoredTypesRunInFloat32) {
    // float64 copies of the 32-bit weights come back exactly, so those bundles resolve as "plain" does; the
    // 16-bit ones round their weights and only have to give well-formed predictions.
    const struct {
        const char* dtype;
        bool exact;
    } stored[] = {{"mixed", true}, {"float64", true}, {"float16", false}, {"bfloat16", false}};
    const auto& cases = reference().at("plain").at("resolve").as_array();
    for (const auto& [dtype, exact] : stored) {
        const CorefPlan plan(coref_fixture("stored") / dtype);
        // The mixed bundle must hold exactly two float64 tensors, while every other bundle stores
        // each tensor in the type its directory names.
        const bool mixed = std::string(dtype) == "mixed";
        std::size_t wider = 0;
        for (const TensorDescriptor& tensor : plan.bundle().tensors()) {
            if (mixed) {
                // The comparison's bool adds 0 or 1 to the count.
                wider += tensor.dtype == "float64";
            } else {
                ASSERT_EQ(tensor.dtype, dtype) << tensor.name;
            }
        }
        if (mixed) EXPECT_EQ(wider, 2u);
        std::size_t index = 0;
        std::size_t clusters = 0;
        for (const auto& c : cases) {
            const std::vector<std::uint64_t> ids = positions(c.at("sentence_ids"));
            const CorefPrediction prediction = plan.resolve(strings(c.at("words")), ids, strings(c.at("speakers")));
            const std::string where = std::string(dtype) + " list " + std::to_string(index++);
            clusters += prediction.word_clusters.size();
            if (exact) {
                expect_same(prediction, expected_prediction(c.at("prediction")), where);
            } else {
                expect_well_formed(prediction, ids, where);
            }
        }
        // At least one cluster per stored type keeps the well-formedness checks from passing on
        // empty predictions.
        EXPECT_GT(clusters, 0u) << dtype;
    }
}

// --- entry points

TEST(CorefPlanResolve, ArgumentErrors) {
    // Each refusal is checked with its exact message: unequal lengths of words and sentence ids, a
    // speaker list of the wrong length, a sentence id outside the document, and a word with no
    // subword. The full bundle's tokenizer gives the word blank none.
    const CorefPlan plan(coref_fixture("bundles") / "full");
    const std::vector<std::string> words = {"he", "walked", "she"};
    testing::expect_error<std::invalid_argument>([&] { plan.resolve(words, {0, 0}); },
                                                 "coref words and sentence ids must have equal lengths");
    testing::expect_error<std::invalid_argument>([&] { plan.resolve(words, {0, 0, 1}, {"a", "b"}); },
                                                 "coref words and speakers must have equal lengths");
    testing::expect_error<std::invalid_argument>([&] { plan.resolve(words, {0, 0, 3}); },
                                                 "coref sentence id is outside the document");
    // A speaker list is checked against the words even when there are no words; only an empty list
    // is exempt, as the next test shows.
    testing::expect_error<std::invalid_argument>([&] { plan.resolve({}, {}, {"a"}); },
                                                 "coref words and speakers must have equal lengths");
    testing::expect_error<CorefModelError>([&] { plan.resolve({"he", "blank"}, {0, 0}); },
                                           "coref tokenizer produced a blank word at index 1");
    // No words and no speakers give an empty prediction rather than an error.
    const CorefPrediction empty = plan.resolve({}, {});
    EXPECT_TRUE(empty.word_clusters.empty() && empty.span_clusters.empty() && empty.zero_words.empty());
}

TEST(CorefPlanResolve, AnEmptySpeakerListCountsEveryWordAsUnderscore) {
    const CorefPlan plan(coref_fixture("bundles") / "full");
    // Uses the first full-bundle reference list, so the comparison runs on a document that
    // produces clusters.
    const auto& c = reference().at("full").at("resolve").as_array()[0];
    const std::vector<std::string> words = strings(c.at("words"));
    const std::vector<std::uint64_t> ids = positions(c.at("sentence_ids"));
    expect_same(plan.resolve(words, ids), plan.resolve(words, ids, std::vector<std::string>(words.size(), "_")),
                "empty speakers");
}

// Three threads resolve on one const plan at the same time, and each must get the reference
// prediction.
TEST(CorefPlanResolve, ThreadsShareOnePlan) {
    const CorefPlan plan(coref_fixture("bundles") / "full");
    const auto& c = reference().at("full").at("resolve").as_array()[1];
    const std::vector<std::string> words = strings(c.at("words"));
    const std::vector<std::uint64_t> ids = positions(c.at("sentence_ids"));
    const std::vector<std::string> speakers = strings(c.at("speakers"));
    const CorefPrediction expected = expected_prediction(c.at("prediction"));
    std::vector<CorefPrediction> results(3);
    std::vector<std::thread> threads;
    // [&] captures the loop's reference to one vector element. results is not resized afterwards,
    // so each thread writes only its own slot.
    for (auto& result : results) threads.emplace_back([&] { result = plan.resolve(words, ids, speakers); });
    // Joining before the checks makes every result complete when it is read.
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) expect_same(result, expected, "thread");
}

// Two wordless documents are tested: one sentence holding only an input empty word, and a Document
// made from text alone. Each first gets a chain through set_coref, which works through a const
// handle, and process must clear that chain without adding words.
TEST(CorefPlanProcess, ADocumentWithoutWordsLosesItsChainsAndGetsNoEmptyWord) {
    const CorefPlan plan(coref_fixture("bundles") / "full");
    for (const Document& document : {testing::coref_document({{{}, {}, std::nullopt, {{0, 1}}}}), Document("text")}) {
        CorefChain old(0, {}, "_", std::nullopt);
        document.set_coref({old});
        const Document result = plan.process(document);
        EXPECT_TRUE(result.same_storage(document));
        EXPECT_TRUE(document.coref().empty());
        // reset_point is compared with the word count because rows past it are ones added by
        // process, as the next test's check after a run shows.
        EXPECT_EQ(document.storage()->words.size(), document.storage()->reset_point);
    }
}

TEST(CorefPlanProcess, RunningAgainGivesTheSameResultAndAFailedRunKeepsIt) {
    const CorefPlan plan(coref_fixture("bundles") / "full");
    // The first full-bundle document yields chains and generated empty words, which the ASSERTs
    // below require before the run is repeated.
    const auto& c = reference().at("full").at("process").as_array()[0];
    const Document document = reference_document(c.at("sentences"));
    plan.process(document);
    const std::vector<std::string> chains = chain_texts(document);
    const std::vector<std::string> empties = empty_word_texts(document);
    ASSERT_FALSE(chains.empty());
    ASSERT_GT(document.storage()->words.size(), document.storage()->reset_point);
    // A second run must give the same chains and the same empty words, with none of them
    // duplicated.
    plan.process(document);
    EXPECT_EQ(chain_texts(document), chains);
    EXPECT_EQ(empty_word_texts(document), empties);

    // The third word now has no subword: prediction fails, and nothing of the document changes.
    document.words().at(2).set_text("blank");
    testing::expect_error<CorefModelError>([&] { plan.process(document); },
                                           "coref tokenizer produced a blank word at index 2");
    EXPECT_EQ(chain_texts(document), chains);
    EXPECT_EQ(empty_word_texts(document), empties);
    // Beyond the strings, every zero mention must still name an empty word listed in its sentence,
    // so no chain refers to a word that is no longer there.
    for (const auto& chain : document.coref()) {
        for (const auto& mention : chain->mentions()) {
            if (!mention.start_word().empty_index) continue;
            bool found = false;
            const WordSequence listed = document.sentences().at(mention.sentence()).empty_words();
            for (std::size_t i = 0; i < listed.size(); ++i) {
                const Word word = listed.at(static_cast<std::int64_t>(i));
                found = found || (word.id() == mention.start_word().word &&
                                  word.empty_index() == mention.start_word().empty_index);
            }
            EXPECT_TRUE(found) << testing::chain_text(*chain);
        }
    }
}

// process_bulk returns one document per input, in order, each sharing storage with its input;
// originals copies the handles so that this can be checked.
TEST(CorefPlanProcess, BulkProcessesEachDocumentInTurn) {
    const CorefPlan plan(coref_fixture("bundles") / "flat");
    const auto& cases = reference().at("flat").at("process").as_array();
    std::vector<Document> documents;
    for (std::size_t i = 0; i < 3; ++i) documents.push_back(reference_document(cases[i].at("sentences")));
    const std::vector<Document> originals = documents;
    const std::vector<Document> results = plan.process_bulk(documents);
    ASSERT_EQ(results.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(results[i].same_storage(originals[i]));
        EXPECT_EQ(chain_texts(results[i]), reference_chains(cases[i].at("result").at("chains")));
    }
    // An empty batch gives an empty result.
    EXPECT_TRUE(plan.process_bulk({}).empty());
}

// The pipeline stage loads its own plan from the path and reports that plan's flags, and
// bundle_path comes back absolute.
TEST(CorefProcessorStage, ForwardsToItsPlan) {
    const CorefProcessor stage(coref_fixture("bundles") / "full", false);
    EXPECT_TRUE(stage.implemented());
    EXPECT_TRUE(stage.predicts_singletons());
    EXPECT_TRUE(stage.predicts_zero_anaphora());
    EXPECT_EQ(stage.bundle_path(), std::filesystem::absolute(coref_fixture("bundles") / "full"));
    const auto& c = reference().at("full").at("process").as_array()[0];
    const Document document = reference_document(c.at("sentences"));
    stage.process(document);
    EXPECT_EQ(chain_texts(document), reference_chains(c.at("result").at("chains")));
    std::vector<Document> batch = {reference_document(c.at("sentences"))};
    batch = stage.process_bulk(batch);
    EXPECT_EQ(chain_texts(batch[0]), reference_chains(c.at("result").at("chains")));
    // This is the same refusal as in the loading table, raised here by the stage's constructor.
    testing::expect_error<CorefModelError>([] { CorefProcessor(coref_fixture("errors") / "processor_ner", false); },
                                           "expected a coref bundle, got 'ner'");
}

}  // namespace
}  // namespace quorvel
