// TransformerEncoder over real compiled packages: what each run receives and returns (the probe), the
// tiny BERT against its eager reference, the three tokenizer kinds, and every failure a caller or a
// package can cause.

#include <gtest/gtest.h>

#include <ATen/Parallel.h>

#include "encoders/subword_fixture.hpp"
#include "encoders/transformer_fixture.hpp"
#include "support/all_close.hpp"
#include "support/expect_error.hpp"

namespace quorvel {
namespace {

using testing::error_text;
using testing::probe_encoder;
using testing::probe_words;
using testing::transformer_fixture;
using testing::transformer_package;
using testing::wordpiece_encoder;

// The tiny BERT's WordPiece vocabulary, as its bundle carries it.
const std::vector<std::string>& tiny_vocabulary() {
    // The vocabulary is parsed once from the tiny bundle's assets file and kept in a
    // function-local static, so every test shares one copy and a malformed file fails on the first
    // call.
    static const std::vector<std::string> vocabulary = [] {
        const detail::JsonValue assets = detail::load_json(transformer_fixture("bundles/tiny/assets.json"));
        std::vector<std::string> tokens;
        for (const detail::JsonValue& token : assets.at("transformer").at("tokenizer").at("vocabulary").as_array()) {
            tokens.push_back(token.as_string());
        }
        return tokens;
    }();
    return vocabulary;
}

// Returns the token's index in the tiny vocabulary; a token that is absent yields the vocabulary
// size (end minus begin) rather than an error.
std::int64_t tiny_id(const std::string& token) {
    return std::find(tiny_vocabulary().begin(), tiny_vocabulary().end(), token) - tiny_vocabulary().begin();
}

// Probe rows are [id, position, run length, mask]; for ids {9, 7, 5} with mask {1, 0, 1}, the
// middle row is {7, 1, 3, 0}: id 7 at position 1 of a 3-id run, masked out.
TEST(TransformerEncoderTest, EncodeIdsIsOneRunOverExactlyTheIds) {
    const TransformerEncoder encoder = probe_encoder(8);
    EXPECT_EQ(encoder.encode_ids({9, 7, 5}, {1, 0, 1}),
              (std::vector<std::vector<float>>{{9, 0, 3, 1}, {7, 1, 3, 0}, {5, 2, 3, 1}}));
    // An empty mask is all ones.
    EXPECT_EQ(encoder.encode_ids({9, 7}, {}), (std::vector<std::vector<float>>{{9, 0, 2, 1}, {7, 1, 2, 1}}));
    // Longer than model_max_length, still one run.
    const std::vector<std::int64_t> many(20, 6);
    // Twenty ids against a model_max_length of 8 still come back as one run: the last row reads
    // position 19 and length 20, so encode_ids does no slicing.
    const std::vector<std::vector<float>> rows = encoder.encode_ids(many, {});
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_EQ(rows[19], (std::vector<float>{6, 19, 20, 1}));
    // No ids: no run, whatever the mask.
    EXPECT_TRUE(encoder.encode_ids({}, {}).empty());
    // A nonempty mask with no ids returns nothing instead of raising the mask-length error that
    // three ids with two mask values raise further down.
    EXPECT_TRUE(encoder.encode_ids({}, {1, 1}).empty());
    // The tensor form of an empty id run is 0 by 0, whereas encode_words_tensor with no words
    // keeps the hidden width as its second size.
    const at::Tensor none = encoder.encode_ids_tensor({}, {});
    EXPECT_EQ(none.sizes(), at::IntArrayRef({0, 0}));
    EXPECT_EQ(none.scalar_type(), at::kFloat);
}

TEST(TransformerEncoderTest, WordsAreTheirLastSubwords) {
    // The probe package with the tiny vocabulary and a limit of 16, so the eight framed subwords
    // fit in one run.
    const TransformerEncoder encoder = wordpiece_encoder(transformer_package("probe"), tiny_vocabulary(), 16);
    // [CLS] the un ##believ ##able walk ##s [SEP]
    const std::vector<std::string> words = {"the", "unbelievable", "walks"};
    // Framing puts id 2 first and id 3 last; the middle ids show "unbelievable" split into three
    // pieces and "walks" into two.
    const WordPieceEncoding encoding = encoder.tokenize(words, true);
    EXPECT_EQ(encoding.input_ids, (std::vector<std::int64_t>{2, tiny_id("the"), tiny_id("un"), tiny_id("##believ"),
                                                             tiny_id("##able"), tiny_id("walk"), tiny_id("##s"), 3}));
    // Each word gets the row of its last subword, and the row positions count the endpoints:
    // "unbelievable" ends in ##able at position 4 of an 8-id run.
    EXPECT_EQ(encoder.encode(words, false),
              (std::vector<std::vector<float>>{{float(tiny_id("the")), 1, 8, 1},
                                               {float(tiny_id("##able")), 4, 8, 1},
                                               {float(tiny_id("##s")), 6, 8, 1}}));
    // With framing, the endpoint rows are kept too: 3 word rows plus the [CLS] and [SEP] rows make
    // 5.
    const at::Tensor framed = encoder.encode_words_tensor(words, true);
    EXPECT_EQ(framed.sizes(), at::IntArrayRef({5, testing::kProbeHidden}));
    EXPECT_EQ(testing::tensor_rows(framed).front(), (std::vector<float>{2, 0, 8, 1}));
    EXPECT_EQ(testing::tensor_rows(framed).back(), (std::vector<float>{3, 7, 8, 1}));
    // Unframed word ids carry no -1 entries; word 1 owns three subwords and word 2 owns two.
    EXPECT_EQ(encoder.tokenize(words, false).word_ids, (std::vector<std::int64_t>{0, 1, 1, 1, 2, 2}));
}

TEST(TransformerEncoderTest, NoWordsGiveNoRowsOrJustTheEndpoints) {
    const TransformerEncoder encoder = probe_encoder(8);
    // No words and no framing means no run at all.
    EXPECT_TRUE(encoder.encode({}, false).empty());
    const at::Tensor none = encoder.encode_words_tensor({}, false);
    // Zero rows, but the tensor still has the hidden width as its column count.
    EXPECT_EQ(none.sizes(), at::IntArrayRef({0, testing::kProbeHidden}));
    EXPECT_EQ(none.scalar_type(), at::kFloat);
    // With framing, the run is just [CLS] and [SEP], so its length column reads 2.
    EXPECT_EQ(encoder.encode({}, true), (std::vector<std::vector<float>>{{2, 0, 2, 1}, {3, 1, 2, 1}}));
}

// Each recorded run is replayed through encode_ids with its own mask and compared with the eager
// model's rows, within all_close tolerance.
TEST(TransformerEncoderTest, TinyBertMatchesItsEagerReference) {
    const TransformerEncoder encoder = wordpiece_encoder(transformer_package("tiny_bert"), tiny_vocabulary(), 32);
    const detail::JsonValue reference = detail::load_json(transformer_fixture("tiny_reference.json"));
    for (const detail::JsonValue& run : reference.as_array()) {
        std::vector<std::int64_t> ids, mask;
        for (const detail::JsonValue& id : run.at("ids").as_array()) ids.push_back(id.as_integer());
        for (const detail::JsonValue& value : run.at("mask").as_array()) mask.push_back(value.as_integer());
        std::vector<float> rows;
        // Rows are flattened row by row, which matches how the reference's nested rows are
        // flattened below.
        for (const std::vector<float>& row : encoder.encode_ids(ids, mask)) rows.insert(rows.end(), row.begin(), row.end());
        std::vector<double> expected;
        for (const detail::JsonValue& row : run.at("rows").as_array()) {
            for (const detail::JsonValue& value : row.as_array()) expected.push_back(value.as_number());
        }
        // The id count is streamed so a failing run can be told apart from the others.
        EXPECT_TRUE(testing::all_close(rows, expected)) << ids.size() << " ids";
    }
}

// Trained byte-level BPE and unigram models of the subword fixtures.
std::vector<std::pair<std::string, std::string>> bpe_merges(const detail::JsonValue& model) {
    // Each merge is stored as a two-element array, left piece first.
    std::vector<std::pair<std::string, std::string>> merges;
    for (const detail::JsonValue& pair : model.at("merges").as_array()) {
        merges.emplace_back(pair.as_array().at(0).as_string(), pair.as_array().at(1).as_string());
    }
    return merges;
}

// The model's vocabulary and merges feed the BPE constructor with the same limit of 64 as the
// wordpiece case, so the six test words fit in one run.
TransformerEncoder probe_bpe_encoder() {
    const detail::JsonValue model = detail::load_json(testing::subword_fixture("bpe/model.json"));
    return TransformerEncoder(transformer_package("probe"), testing::json_strings(model.at("vocabulary")),
                              bpe_merges(model), false, 0, 64, "<unk>", "<s>", "</s>");
}

// The JSON scores are narrowed to float; the unknown id comes from the model file and the charsmap
// from the trained fixture.
TransformerEncoder probe_unigram_encoder() {
    const detail::JsonValue model = detail::load_json(testing::subword_fixture("unigram/model.json"));
    std::vector<float> scores;
    for (const detail::JsonValue& score : model.at("scores").as_array()) scores.push_back(float(score.as_number()));
    return TransformerEncoder(transformer_package("probe"), testing::json_strings(model.at("vocabulary")),
                              std::move(scores), testing::trained_charsmap(), model.at("unknown_id").as_integer(), 0,
                              64, "<s>", "</s>");
}

// Each encoder must tokenize exactly as the standalone tokenizer of its kind, then run the probe
// over those ids.
TEST(TransformerEncoderTest, EveryTokenizerKindFeedsThePackage) {
    const std::vector<std::string> words = {"The", "tokenizers", "split", "words,", "unbelievably", "well."};
    struct Case {
        std::string kind;
        TransformerEncoder encoder;
        WordPieceEncoding expected;
    };
    Case cases[] = {
        {"wordpiece", wordpiece_encoder(transformer_package("probe"), testing::wordpiece_vocabulary(), 64),
         testing::make_bert_tokenizer().encode(words, true)},
        {"bpe", probe_bpe_encoder(), testing::make_trained_bpe().encode(words, true)},
        {"unigram", probe_unigram_encoder(), testing::make_trained_unigram().encode(words, true)},
    };
    for (const Case& c : cases) {
        const WordPieceEncoding encoding = c.encoder.tokenize(words, true);
        EXPECT_EQ(encoding.input_ids, c.expected.input_ids) << c.kind;
        EXPECT_EQ(encoding.word_ids, c.expected.word_ids) << c.kind;
        // For every kind, dropping the framing removes exactly the two endpoint ids.
        EXPECT_EQ(c.encoder.tokenize(words, false).input_ids.size(), encoding.input_ids.size() - 2) << c.kind;
        // Row k is the last subword of word k: its id and position, in one run over every id.
        const std::vector<std::vector<float>> rows = c.encoder.encode(words, false);
        ASSERT_EQ(rows.size(), words.size()) << c.kind;
        // The count is the framed length, because the run the probe sees includes the endpoints
        // even when they are not returned as rows.
        const std::size_t count = encoding.input_ids.size();
        // This keeps the whole framed run under the limit, so the expected positions and length
        // describe one run.
        ASSERT_LE(count, 64u) << c.kind;
        for (std::size_t w = 0; w < words.size(); ++w) {
            // Scanning all ids and keeping the latest match leaves the index of the word's last
            // subword.
            std::size_t last = 0;
            for (std::size_t i = 0; i < count; ++i) {
                if (encoding.word_ids[i] == std::int64_t(w)) last = i;
            }
            EXPECT_EQ(rows[w], (std::vector<float>{float(encoding.input_ids[last]), float(last), float(count), 1}))
                << c.kind << " word " << w;
        }
    }
}

// A directory package loads like an archive: w0 framed gives id 4 at position 1 of a 3-id run.
TEST(TransformerEncoderTest, AnUnpackedPackageDirectoryLoads) {
    const TransformerEncoder encoder =
        wordpiece_encoder(transformer_fixture("probe_unpacked"), testing::probe_vocabulary(), 8);
    EXPECT_EQ(encoder.encode(probe_words(1), false), (std::vector<std::vector<float>>{{4, 1, 3, 1}}));
}

TEST(TransformerEncoderTest, PathVersionThreadsAndMoves) {
    // The relative path checks that model_path returns the path as it was given.
    const std::filesystem::path relative = std::filesystem::relative(transformer_package("probe"));
    TransformerEncoder encoder = wordpiece_encoder(relative, testing::probe_vocabulary(), 8);
    EXPECT_EQ(encoder.model_path(), relative);  // as given, not made absolute
    EXPECT_EQ(TransformerEncoder::runtime_version(), "2.13.0");
    // The current pool size passes; only another one is refused.
    EXPECT_NO_THROW(wordpiece_encoder(transformer_package("probe"), testing::probe_vocabulary(), 8,
                                      static_cast<std::size_t>(at::get_num_threads())));
    // The encoder is move-constructed and then move-assigned back into the moved-from object, and
    // it keeps working and keeps its path through the round trip.
    TransformerEncoder moved = std::move(encoder);
    EXPECT_EQ(moved.encode(probe_words(1), false).size(), 1u);
    encoder = std::move(moved);
    EXPECT_EQ(encoder.model_path(), relative);
}

TEST(TransformerEncoderTest, RefusesWhatCallersAndPackagesGetWrong) {
    const std::filesystem::path probe = transformer_package("probe");
    const std::filesystem::path text_file = transformer_fixture("packages.json");
    const std::filesystem::path stripped = transformer_fixture("probe_without_library.pt2");
    const auto vocabulary = testing::probe_vocabulary();
    // Construction is wrapped in a lambda so that error_text can run it and catch the throw.
    const auto build = [&](const std::filesystem::path& path, std::size_t max_length, std::size_t threads = 0) {
        return [=] { wordpiece_encoder(path, vocabulary, max_length, threads); };
    };
    // Builds the encoder and runs it in one deferred call, for failures that only show once the
    // package produces output.
    const auto encode = [](const std::string& package, std::vector<std::string> words, std::size_t max_length) {
        return [=] { wordpiece_encoder(transformer_package(package), testing::probe_vocabulary(), max_length)
                         .encode(words, false); };
    };
    const TransformerEncoder encoder = probe_encoder(8);
    // Common start of every package-load message; the quoted path follows it.
    const std::string load = "could not load AOTInductor transformer '";
    struct Case {
        std::string name;
        std::function<void()> call;
        std::string message;
    };
    // Each case must throw a TransformerError with exactly this text.
    const Case cases[] = {
        {"missing path", build("/nonexistent/model.pt2", 8), "AOTInductor transformer model does not exist: /nonexistent/model.pt2"},
        {"length four", build(probe, 4), "transformer model_max_length must be at least 5"},
        {"other thread count", build(probe, 8, static_cast<std::size_t>(at::get_num_threads()) + 1),
         "intra_op_threads cannot change the process-wide ATen thread pool during TransformerEncoder "
         "construction; call torch.set_num_threads() before constructing Quorvel models"},
        {"not a package", build(text_file, 8), load + text_file.string() + "': package is not a readable zip archive"},
        {"no library", build(stripped, 8), load + stripped.string() + "': package holds no compiled library for model 'model'"},
        {"directory without library", build(transformer_fixture("bundles"), 8),
         load + transformer_fixture("bundles").string() + "': package holds no compiled library for model 'model'"},
        {"mask length", [&] { encoder.encode_ids({4, 5, 6}, {1, 1}); }, "transformer attention mask length does not match input ids"},
        {"empty word", [] { probe_unigram_encoder().encode({"a", "", "b"}, false); },
         "transformer tokenizer produced no subword for word 1"},
        {"windows too small", encode("probe", probe_words(8), 9), "transformer model_max_length is too small for overlapping slices"},
        {"two outputs", encode("misfit_two_outputs", probe_words(2), 8), "AOTInductor transformer must return exactly one tensor"},
        {"float64 output", encode("misfit_float64", probe_words(2), 8), "AOTInductor transformer output must be float32"},
        {"rank-2 output", encode("misfit_rank2", probe_words(2), 8), "AOTInductor transformer output must have shape [1, subwords, hidden]"},
        {"hidden follows length", encode("misfit_square", probe_words(10), 10), "AOTInductor transformer hidden size changed across slices"},
    };
    // error_text returns the caught message, and it is compared whole.
    for (const Case& c : cases) EXPECT_EQ(error_text<TransformerError>(c.call), c.message) << c.name;

    // The tokenizer is built first, so its own error comes before any check of the package path.
    testing::expect_error<WordPieceError>(
        [] { TransformerEncoder("/nonexistent", {"[CLS]", "[SEP]"}, true, true, 0, 8, "[UNK]", "[CLS]", "[SEP]", "##", 100); },
        "WordPiece vocabulary is missing required token: [UNK]");

    // A failure inside the compiled model: the tiny BERT has 64 positions. LibTorch's text, without its backtrace.
    const TransformerEncoder tiny = wordpiece_encoder(transformer_package("tiny_bert"), tiny_vocabulary(), 32);
    // Sixty-five ids exceed the tiny BERT's 64 positions, so the failure comes from inside the
    // compiled model.
    const std::string failed = error_text<TransformerError>([&] { tiny.encode_ids(std::vector<std::int64_t>(65, 5), {}); });
    // rfind with start 0 returning 0 means the text begins with this prefix.
    EXPECT_EQ(failed.rfind("AOTInductor transformer inference failed: ", 0), 0u) << failed;
    EXPECT_NE(failed.find("index out of bounds"), std::string::npos) << failed;
    // LibTorch's backtrace is cut off before the message is rethrown.
    EXPECT_EQ(failed.find("Exception raised from"), std::string::npos) << failed;
    // Exactly 64 ids succeed even though the limit is 32, because encode_ids never slices.
    EXPECT_EQ(tiny.encode_ids(std::vector<std::int64_t>(64, 5), {}).size(), 64u);
}

}  // namespace
}  // namespace quorvel
