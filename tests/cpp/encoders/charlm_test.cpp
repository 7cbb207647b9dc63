#include <gtest/gtest.h>

#include <ATen/ATen.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "encoders/native_charlm.hpp"
#include "quorvel/models.hpp"
#include "support/all_close.hpp"
#include "support/expect_error.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::error_text;

const fs::path kRoot = fs::path(QUORVEL_TEST_FIXTURE_DIR) / "charlm";

const detail::JsonValue& reference() {
    static const detail::JsonValue value = detail::load_json(kRoot / "reference.json");
    return value;
}

std::vector<std::vector<std::string>> reference_sentences(const std::string& model) {
    std::vector<std::vector<std::string>> sentences;
    for (const detail::JsonValue& words : reference().at(model, "").at("sentences", "").as_array("")) {
        std::vector<std::string> list;
        for (const detail::JsonValue& word : words.as_array("")) list.push_back(word.as_string(""));
        sentences.push_back(list);
    }
    return sentences;
}

// The engine's rows, flattened, against the reference's rows of one sentence.
::testing::AssertionResult rows_close(const std::vector<std::vector<float>>& rows, const detail::JsonValue& expected) {
    std::vector<float> actual;
    std::vector<double> wanted;
    for (const auto& row : rows) actual.insert(actual.end(), row.begin(), row.end());
    for (const detail::JsonValue& row : expected.as_array("")) {
        for (const detail::JsonValue& value : row.as_array("")) wanted.push_back(value.as_number(""));
    }
    if (rows.size() != expected.as_array("").size()) return ::testing::AssertionFailure() << "row counts differ";
    return testing::all_close(actual, wanted, 1e-5);
}

std::vector<std::vector<float>> rows_of(const at::Tensor& tensor) {
    const at::Tensor floats = tensor.to(at::kFloat).contiguous();
    std::vector<std::vector<float>> rows;
    for (std::int64_t i = 0; i < floats.size(0); ++i) {
        const float* row = floats.data_ptr<float>() + i * floats.size(1);
        rows.emplace_back(row, row + floats.size(1));
    }
    return rows;
}

// The model of a fixture bundle built directly, with the prefix and assets object the fixture used.
detail::NativeCharLM native(const std::string& model, std::shared_ptr<ModelBundle> bundle = nullptr) {
    if (!bundle) bundle = std::make_shared<ModelBundle>(kRoot / model, false);
    const detail::JsonValue assets = detail::parse_json(bundle->assets_json());
    const std::string prefix = reference().at(model, "").at("prefix", "").as_string("");
    return detail::NativeCharLM(bundle, prefix, prefix.empty() ? assets : assets.at("forward_charlm", ""));
}

// "mixed" stores a few tensors in float64 among float32 ones; they are converted once, at load.
const char* const kPlanModels[] = {"forward", "backward", "forward_named_backward", "float64", "no_dropout",
                                   "extra_uint16", "mixed"};

TEST(CharLMPlanTest, AgreesWithTheEagerReference) {
    for (const char* model : kPlanModels) {
        SCOPED_TRACE(model);
        const CharLMPlan plan(kRoot / model);
        const detail::JsonValue& expected = reference().at(model, "");
        EXPECT_EQ(plan.is_forward(), expected.at("forward", "").as_bool(""));
        EXPECT_EQ(plan.hidden_size(), expected.at("hidden_size", "").as_integer(""));
        const auto sentences = reference_sentences(model);
        const auto& vectors = expected.at("vectors", "").as_array("");
        for (std::size_t s = 0; s < sentences.size(); ++s) {
            EXPECT_TRUE(rows_close(plan.encode(sentences[s]), vectors[s])) << "sentence " << s;
        }
    }
}

TEST(CharLMPlanTest, ReadsItsOwnBundle) {
    CharLMPlan plan(kRoot / "forward", true);
    EXPECT_TRUE(plan.bundle().checksums_verified());
    EXPECT_EQ(plan.bundle().processor(), "forward_charlm");
    EXPECT_TRUE(plan.encode({}).empty());
    CharLMPlan moved(std::move(plan));
    CharLMPlan assigned(kRoot / "backward");
    assigned = std::move(moved);
    EXPECT_TRUE(assigned.is_forward());
    EXPECT_EQ(assigned.encode({"a", "b"}).size(), 2u);
    EXPECT_EQ(assigned.encode({"a", "b"})[1].size(), 12u);
}

TEST(NativeCharLMTest, BatchFormEqualsOneSentenceAtATime) {
    for (const char* model : {"forward", "backward", "prefixed"}) {
        SCOPED_TRACE(model);
        const detail::NativeCharLM charlm = native(model);
        const auto sentences = reference_sentences(model);
        ASSERT_EQ(sentences.size(), 65u);
        const std::vector<at::Tensor> many = charlm.encode_many(sentences);
        ASSERT_EQ(many.size(), sentences.size());
        const auto& vectors = reference().at(model, "").at("vectors", "").as_array("");
        for (std::size_t s = 0; s < sentences.size(); ++s) {
            const at::Tensor one = charlm.encode(sentences[s]);
            ASSERT_EQ(many[s].sizes(), one.sizes()) << "sentence " << s;
            EXPECT_TRUE(many[s].is_contiguous());
            if (one.numel() > 0) EXPECT_LE((many[s] - one).abs().max().item<double>(), 1e-6) << "sentence " << s;
            EXPECT_TRUE(rows_close(rows_of(one), vectors[s])) << "sentence " << s;
        }
        EXPECT_TRUE(charlm.encode_many({}).empty());
    }
}

// However the runs are cut (one sentence each, a few sentences of mixed lengths, everything at once), every
// sentence gets the same bits, and an empty sentence among them its empty rows. Bits, on any CPU: these
// float32 models run on the fused recurrent kernels, whose rows do not depend on the rest of the run, and
// what the kernels read is looked up in the embedding table, not computed.
TEST(NativeCharLMTest, RunSizeChangesNoBits) {
    for (const char* model : {"forward", "backward"}) {
        SCOPED_TRACE(model);
        const detail::NativeCharLM charlm = native(model);
        auto sentences = reference_sentences(model);
        sentences.insert(sentences.begin() + 3, std::vector<std::string>{});
        const std::vector<at::Tensor> whole = charlm.encode_many(sentences);
        for (const std::size_t budget : {std::size_t{1}, std::size_t{40}, std::size_t{300}, std::size_t{1} << 30}) {
            SCOPED_TRACE(budget);
            const std::vector<at::Tensor> cut = charlm.encode_many(sentences, budget);
            ASSERT_EQ(cut.size(), sentences.size());
            for (std::size_t s = 0; s < sentences.size(); ++s) {
                ASSERT_EQ(cut[s].sizes(), whole[s].sizes()) << "sentence " << s;
                EXPECT_TRUE(at::equal(cut[s], whole[s])) << "sentence " << s;
            }
        }
        EXPECT_EQ(whole[3].sizes(), (std::vector<std::int64_t>{0, charlm.hidden_size()}));
    }
}

TEST(NativeCharLMTest, EmptyInputsAndCharacters) {
    const detail::NativeCharLM forward = native("forward");
    const at::Tensor none = forward.encode({});
    EXPECT_EQ(none.sizes(), (std::vector<std::int64_t>{0, 12}));
    EXPECT_EQ(none.scalar_type(), at::kFloat);
    const std::vector<at::Tensor> many = forward.encode_many({{}, {"a"}, {}});
    EXPECT_EQ(many[0].sizes(), (std::vector<std::int64_t>{0, 12}));
    EXPECT_EQ(many[1].sizes(), (std::vector<std::int64_t>{1, 12}));
    EXPECT_EQ(many[2].sizes(), (std::vector<std::int64_t>{0, 12}));
    // An empty word takes the row of its own space; characters outside the vocabulary share "<UNK>".
    const at::Tensor with_empty = forward.encode({"ab", "", "c"});
    EXPECT_EQ(with_empty.size(0), 3);
    EXPECT_FALSE(at::allclose(with_empty[0], with_empty[1]));
    EXPECT_TRUE(at::equal(forward.encode({"§"}), forward.encode({"\u00DF"})));
    // Without "<UNK>" an unknown character takes id 1, the start symbol's id in that vocabulary.
    const detail::NativeCharLM backward = native("backward");
    EXPECT_FALSE(backward.is_forward());
    EXPECT_TRUE(at::equal(backward.encode({"a\xC2\xA7"}), backward.encode({"a\n"})));
    // A word with broken UTF-8 names the offset within that word.
    EXPECT_EQ(error_text<std::invalid_argument>([&] { forward.encode({"fine", "ab\xC3"}); }),
              "invalid UTF-8 sequence at byte offset 2");
    EXPECT_EQ(error_text<std::invalid_argument>([&] { backward.encode_many({{"ok"}, {"\xFF"}}); }),
              "invalid UTF-8 sequence at byte offset 0");
}

TEST(CharLMPlanTest, RefusesBrokenBundles) {
    struct Case {
        const char* name;
        const char* kind;  // "charlm", "json" or "bundle"
        std::string message;
    };
    const std::string unsupported =
        "unsupported character language model; hidden size and layer count must be positive and recurrent "
        "dropout must be zero";
    const std::string mismatch = "character language model tensors do not match its assets";
    const std::vector<Case> cases = {
        {"wrong_processor", "charlm", "expected a forward/backward_charlm bundle, got 'pos'"},
        {"hidden_zero", "charlm", unsupported},
        {"layers_negative", "charlm", unsupported},
        {"dropout", "charlm", unsupported},
        {"dropout_null", "json", "expected JSON number at charlm assets.config.char_rec_dropout"},
        {"hidden_text", "json", "expected JSON integer at charlm assets.config.char_hidden_dim"},
        {"hidden_fraction", "json", "expected JSON integer at charlm assets.config.char_hidden_dim"},
        {"no_config", "json", "missing JSON key 'config' at charlm assets"},
        {"no_layers", "json", "missing JSON key 'char_num_layers' at charlm assets.config"},
        {"no_direction", "json", "missing JSON key 'is_forward_lm' at charlm assets"},
        {"direction_text", "json", "expected JSON boolean at charlm assets.is_forward_lm"},
        {"no_vocab", "json", "missing JSON key 'vocab' at charlm assets"},
        {"vocab_value", "json", "expected JSON integer at charlm assets.vocab._unit2id.a"},
        {"no_start", "charlm", "character language model vocabulary has no start/end symbols"},
        {"no_space", "charlm", "character language model vocabulary has no start/end symbols"},
        {"embedding_rows", "charlm", mismatch},
        {"embedding_rank", "charlm", mismatch},
        {"h_init_layers", "charlm", mismatch},
        {"c_init_shape", "charlm", mismatch},
        {"no_c_init", "bundle", "tensor is not present in bundle: 'charlstm_c_init'"},
        {"no_lstm_bias", "bundle", "tensor is not present in bundle: 'charlstm.lstm.bias_hh_l1'"},
        // Of two faults the one checked first is reported: the embedding and states before the LSTM weights.
        {"embedding_rows_and_no_lstm_bias", "charlm", mismatch},
        {"h_init_uint16", "charlm", "ATen view does not support bundle dtype: uint16"},
        {"lstm_shape", "charlm", mismatch + ": 'charlstm.lstm.weight_hh_l0'"},
        {"lstm_input", "charlm", mismatch + ": 'charlstm.lstm.weight_ih_l0'"},
        {"lstm_bias_short", "charlm", mismatch + ": 'charlstm.lstm.bias_ih_l1'"},
        // Sizes no bundle's tensors can have, and ids the embedding lookup would read past its table with.
        {"hidden_huge", "charlm", unsupported},
        {"layers_huge", "charlm", unsupported},
        {"vocab_id_past_table", "charlm", mismatch},
        {"vocab_id_negative", "charlm", mismatch},
        {"integer_h_init", "charlm", "character language model tensor has an unexpected dtype: 'charlstm_h_init'"},
        {"malformed_assets", "json", "unexpected end of JSON at JSON byte 11"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto load = [&] { CharLMPlan(kRoot / "errors" / c.name); };
        const std::string kind = c.kind;
        if (kind == "charlm") EXPECT_EQ(error_text<CharLMModelError>(load), c.message);
        if (kind == "json") EXPECT_EQ(error_text<detail::JsonError>(load), c.message);
        if (kind == "bundle") EXPECT_EQ(error_text<ModelBundleError>(load), c.message);
    }
}

namespace rooted {

std::vector<std::vector<std::string>> with_root(const std::vector<std::vector<std::string>>& sentences) {
    std::vector<std::vector<std::string>> rooted;
    for (const auto& words : sentences) {
        rooted.push_back({"\n"});
        rooted.back().insert(rooted.back().end(), words.begin(), words.end());
    }
    return rooted;
}

// Exact, as in RunSizeChangesNoBits: the rows are the fused kernels'.
void expect_same_bits(const std::vector<at::Tensor>& actual, const std::vector<at::Tensor>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t s = 0; s < actual.size(); ++s) {
        ASSERT_EQ(actual[s].sizes(), expected[s].sizes()) << "sentence " << s;
        EXPECT_TRUE(at::equal(actual[s], expected[s])) << "sentence " << s;
    }
}

}  // namespace rooted

// Two loads of one model share its packed weights; models that differ in weights or direction do not.
TEST(NativeCharLMTest, IdenticalModelsShareTheirWeights) {
    const detail::NativeCharLM backward = native("backward");
    const detail::NativeCharLM again = native("backward");
    const detail::NativeCharLM forward = native("forward");
    const detail::NativeCharLM other_backward = native("no_dropout");
    EXPECT_TRUE(again.shares_weights_with(backward));
    EXPECT_FALSE(forward.shares_weights_with(backward));
    EXPECT_FALSE(other_backward.shares_weights_with(backward));
    EXPECT_TRUE(native("forward").shares_weights_with(forward));
}

// The shared weights outlive the model that loaded them: the bundle they are views of stays mapped while
// another model uses them, and a model loaded later still compares against them.
TEST(NativeCharLMTest, SharedWeightsOutliveTheirFirstModel) {
    const auto sentences = reference_sentences("backward");
    std::vector<at::Tensor> expected;
    std::weak_ptr<ModelBundle> first_bundle;
    std::optional<detail::NativeCharLM> second;
    {
        auto bundle = std::make_shared<ModelBundle>(kRoot / "backward", false);
        first_bundle = bundle;
        const detail::NativeCharLM first = native("backward", std::move(bundle));
        expected = first.encode_many(sentences);
        second.emplace(native("backward"));
        ASSERT_TRUE(second->shares_weights_with(first));
    }
    EXPECT_FALSE(first_bundle.expired());
    rooted::expect_same_bits(second->encode_many(sentences), expected);
    {
        const detail::NativeCharLM third = native("backward");
        EXPECT_TRUE(third.shares_weights_with(*second));
        rooted::expect_same_bits(third.encode_many(sentences), expected);
    }
    second.reset();
    EXPECT_TRUE(first_bundle.expired());
}

// While an identical model reads rooted sentences, a model of either direction leaves it their rows: its
// own rows stay the same bits, and the reader takes exactly the rows it would have computed, each once.
TEST(NativeCharLMTest, RootedRowsLeftForAReaderAreItsOwnBits) {
    for (const char* direction : {"backward", "forward"}) {
        SCOPED_TRACE(direction);
        const detail::NativeCharLM tagger = native(direction);
        auto sentences = reference_sentences(direction);
        sentences.insert(sentences.begin() + 2, std::vector<std::string>{});
        const auto rooted = rooted::with_root(sentences);
        const std::vector<at::Tensor> plain = tagger.encode_many(sentences);
        const std::vector<at::Tensor> rooted_plain = tagger.encode_many(rooted);
        EXPECT_EQ(tagger.remembered_bytes(), 0u);
        {
            detail::NativeCharLM parser = native(direction);
            parser.read_rooted();
            // Cut into runs of another size, so that the rows come from runs unlike the reader's own.
            rooted::expect_same_bits(tagger.encode_many(sentences, 300), plain);
            const std::size_t left = tagger.remembered_bytes();
            EXPECT_GT(left, 0u);
            // The reader takes nothing for sentences without the root and leaves nothing itself.
            rooted::expect_same_bits(parser.encode_many(sentences), plain);
            EXPECT_EQ(tagger.remembered_bytes(), left);
            rooted::expect_same_bits(parser.encode_many(rooted), rooted_plain);
            EXPECT_EQ(tagger.remembered_bytes(), 0u);
            // Nothing is left a second time: the reader computes the rows itself.
            rooted::expect_same_bits(parser.encode_many(rooted), rooted_plain);
            tagger.encode_many(sentences);
            EXPECT_GT(tagger.remembered_bytes(), 0u);
        }
        // The last reader gone, what was left goes with it and nothing more is kept.
        EXPECT_EQ(tagger.remembered_bytes(), 0u);
        rooted::expect_same_bits(tagger.encode_many(sentences), plain);
        EXPECT_EQ(tagger.remembered_bytes(), 0u);
    }
}

// A forward model's rows of the words depend on the root in front, so the rows it leaves are not its own
// rows of the sentence with a root row added.
TEST(NativeCharLMTest, ForwardRowsOfTheWordsChangeWithTheRoot) {
    const detail::NativeCharLM model = native("forward");
    const at::Tensor words = model.encode_many({{"\n", "ab", "c"}}).front();
    ASSERT_EQ(words.size(0), 3);
    EXPECT_FALSE(at::equal(words.narrow(0, 1, 2), model.encode({"ab", "c"})));
}

}  // namespace
}  // namespace quorvel
