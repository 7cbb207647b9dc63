// The transformer of a model bundle: `assets.transformer` read and refused message by message, and a
// compiled package loaded only as an artifact that the bundle lists, keeps inside its directory and, when
// asked, has checked.

#include "encoders/native_transformer.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include "encoders/transformer_fixture.hpp"
#include "support/expect_error.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using detail::NativeTransformer;
using testing::error_text;
using testing::transformer_fixture;

// Builds a bundle for the directory, checking artifact checksums when verify is set, parses its
// assets JSON and passes the transformer object on. The second argument of at is the path that
// error messages report, as in "at assets.transformer".
NativeTransformer open_transformer(const fs::path& directory, bool verify = false) {
    auto bundle = std::make_shared<ModelBundle>(directory, verify);
    const detail::JsonValue assets = detail::parse_json(bundle->assets_json());
    return NativeTransformer(bundle, assets.at("transformer", "assets"));
}

fs::path error_bundle(const std::string& name) { return transformer_fixture("errors/" + name); }

TEST(NativeTransformerTest, EncodesThroughTheBundlesPackage) {
    const NativeTransformer transformer = open_transformer(transformer_fixture("bundles/probe"), true);
    EXPECT_EQ(transformer.hidden_size(), testing::kProbeHidden);
    // Each probe row holds the subword id, its position in the run, the run length and a fourth
    // value of 1. Here "w0" is id 4 at position 1 of the four ids [CLS] w0 w3 [SEP], and "w3" is
    // id 7 at position 2; the endpoint rows are left out.
    EXPECT_EQ(testing::tensor_rows(transformer.encode({"w0", "w3"}, false)),
              (std::vector<std::vector<float>>{{4, 1, 4, 1}, {7, 2, 4, 1}}));
    const at::Tensor none = transformer.encode({}, false);
    EXPECT_EQ(none.sizes(), at::IntArrayRef({0, testing::kProbeHidden}));
    EXPECT_EQ(none.scalar_type(), at::kFloat);
    // With endpoints, an empty word list still gives two rows, for [CLS] and [SEP].
    EXPECT_EQ(transformer.encode({}, true).size(0), 2);
    EXPECT_EQ(transformer.encode_ids({}, {}).sizes(), at::IntArrayRef({0, testing::kProbeHidden}));
    // Ids go in as given with no endpoints added, so positions start at 0 and the run length is 2.
    // In the windowed check that follows, the stride is max(16 - 20 clipped to 0, 16 / 2) = 8 and
    // windows start at 0, 8 and 16. The last word, at position 28, falls in window (28 - 16) / 8 +
    // 1 = 2.
    EXPECT_EQ(testing::tensor_rows(transformer.encode_ids({8, 9}, {0, 1})),
              (std::vector<std::vector<float>>{{8, 0, 2, 0}, {9, 1, 2, 1}}));
    // model_max_length 16 from the assets: 30 ids need windows.
    EXPECT_EQ(testing::tensor_rows(transformer.encode(testing::probe_words(28), false)).back(),
              (std::vector<float>{4 + 27, 28 - 16, 30 - 16, 1}));  // from the window [16, 30)
    const WordPieceEncoding plain = transformer.tokenize({"w0", "w1"}, false);
    EXPECT_EQ(plain.input_ids, (std::vector<std::int64_t>{4, 5}));
    EXPECT_EQ(plain.word_ids, (std::vector<std::int64_t>{0, 1}));
}

TEST(NativeTransformerTest, RowsMustHaveTheDeclaredHiddenSize) {
    const NativeTransformer transformer = open_transformer(error_bundle("hidden_size_disagrees"));
    const std::string message = "AOTInductor transformer output hidden size disagrees with assets";
    // Both encode and encode_ids refuse when the model's output width disagrees with the assets,
    // while an empty word list raises nothing and gets a 0 by 16 tensor.
    EXPECT_EQ(error_text<TransformerError>([&] { transformer.encode({"the"}, false); }), message);
    EXPECT_EQ(error_text<TransformerError>([&] { transformer.encode_ids({2, 3}, {}); }), message);
    EXPECT_EQ(transformer.encode({}, false).sizes(), at::IntArrayRef({0, 16}));
}

template <class Error>
std::string refusal(const std::string& name, bool verify = false) {
    // Opens the named bundle under errors/ and returns the message of the Error it throws.
    return error_text<Error>([&] { open_transformer(error_bundle(name), verify); });
}

TEST(NativeTransformerTest, RefusesBadTransformerAssets) {
    struct Case {
        std::string bundle, message;
    };
    // Paths are dotted from assets; "[]" stands for an array element and "[][1]" for the second
    // string of a merge pair. A backend that is a number gets no path in its message.
    const Case json_errors[] = {
        {"backend_missing", "missing JSON key 'backend' at assets.transformer"},
        {"backend_number", "expected JSON string"},
        {"artifact_number", "expected JSON string at assets.transformer.artifact"},
        {"hidden_size_string", "expected JSON integer at assets.transformer.hidden_size"},
        {"max_length_float", "expected JSON integer at assets.transformer.model_max_length"},
        {"tokenizer_missing", "missing JSON key 'tokenizer' at assets.transformer"},
        {"tokenizer_list", "expected JSON object at assets.transformer.tokenizer"},
        {"type_missing", "missing JSON key 'type' at assets.transformer.tokenizer"},
        {"vocabulary_item", "expected JSON string at assets.transformer.tokenizer.vocabulary[]"},
        {"lowercase_missing", "missing JSON key 'lowercase' at assets.transformer.tokenizer"},
        {"cls_number", "expected JSON string at assets.transformer.tokenizer.cls_token"},
        {"merges_missing", "missing JSON key 'merges' at assets.transformer.tokenizer"},
        {"merge_number", "expected JSON string at assets.transformer.tokenizer.merges[][1]"},
        {"score_string", "expected JSON number at assets.transformer.tokenizer.scores[]"},
        {"unknown_id_float", "expected JSON integer at assets.transformer.tokenizer.unknown_id"},
    };
    // The bundle name is printed on failure so that the failing case can be found.
    for (const Case& c : json_errors) EXPECT_EQ(refusal<detail::JsonError>(c.bundle), c.message) << c.bundle;

    const std::string local = "transformer artifact must be a bundle-local filename";
    const std::string load = "could not load AOTInductor transformer '";
    const fs::path errors = transformer_fixture("errors");
    // Load failures wrap the package reader's own message after the quoted package path, so these
    // texts end like those of the zip tests.
    const Case transformer_errors[] = {
        {"backend_other", "unsupported transformer runtime backend"},
        {"artifact_empty", local},
        {"artifact_directory_part", local},
        {"artifact_absolute", local},
        {"artifact_dot", local},      // the bundle directory itself
        {"artifact_dot_dot", local},  // its parent
        {"hidden_size_zero", "assets.transformer.hidden_size must be positive"},
        {"max_length_negative", "assets.transformer.model_max_length must be positive"},
        {"max_length_four", "transformer model_max_length must be at least 5"},
        // Sizes the models add to their own widths, bounded so that no sum of them overflows.
        {"hidden_size_huge", "assets.transformer.hidden_size is too large"},
        {"max_length_huge", "assets.transformer.model_max_length is too large"},
        {"type_other", "unsupported native transformer tokenizer type: SentencePiece"},
        {"max_characters_zero", "assets.transformer.tokenizer.max_input_characters_per_word must be positive"},
        {"merge_three", "byte BPE merge must contain exactly two tokens"},
        {"charsmap_length", "invalid base64 tokenizer charsmap length"},
        {"charsmap_character", "invalid base64 tokenizer charsmap"},
        {"charsmap_after_padding", "invalid base64 tokenizer charsmap"},
        {"package_absent", "AOTInductor transformer model does not exist: " + (errors / "package_absent/absent.pt2").string()},
        {"package_not_zip", load + (errors / "package_not_zip/transformer.pt2").string() +
                                "': package is not a readable zip archive"},
        {"package_without_library", load + (errors / "package_without_library/transformer.pt2").string() +
                                        "': package holds no compiled library for model 'model'"},
        // A compiled package beside the bundle's files but not among its artifacts was never checked.
        {"package_unlisted", load + (errors / "package_unlisted/copy.pt2").string() +
                                 "': the package is not an artifact listed in the bundle manifest"},
    };
    for (const Case& c : transformer_errors) EXPECT_EQ(refusal<TransformerError>(c.bundle), c.message) << c.bundle;

    // The tokenizers' own errors pass through.
    EXPECT_EQ(refusal<WordPieceError>("wordpiece_no_unknown"), "WordPiece vocabulary is missing required token: <unknown>");
    EXPECT_EQ(refusal<SubwordError>("bpe_empty_vocabulary"), "byte-level BPE vocabulary cannot be empty");
}

TEST(NativeTransformerTest, LoadsOnlyTheArtifactTheBundleChecked) {
    // A listed artifact that links out of the bundle never opens.
    EXPECT_EQ(refusal<ModelBundleError>("package_link_out"),
              "bundle path leaves the bundle directory at manifest.artifacts[0].path");
    // With checksums verified a package whose digest differs is refused before anything loads it.
    EXPECT_EQ(refusal<ModelBundleError>("verified_sha", true), "artifact checksum mismatch: 'transformer.pt2'");
    // The same bundle opened without verification loads and gives rows of width 4, so the refusal
    // above comes from the checksum check alone.
    EXPECT_EQ(open_transformer(error_bundle("verified_sha"), false).encode({"w0"}, false).size(1), 4);
}

// A copy of a bundle in a fresh temporary directory, removed afterwards.
struct BundleCopy {
    // mkdtemp fills in the XXXXXX of the pattern in place, hence the mutable string and data().
    // The bundle goes into a subfolder so that root can hold files beside it.
    explicit BundleCopy(const fs::path& source) {
        std::string pattern = (fs::temp_directory_path() / "quorvel_transformer_XXXXXX").string();
        root = mkdtemp(pattern.data());
        directory = root / "bundle";
        fs::copy(source, directory, fs::copy_options::recursive);
    }
    // Removes the whole tree, including any files placed beside the bundle.
    ~BundleCopy() { fs::remove_all(root); }
    fs::path root, directory;
};

TEST(NativeTransformerTest, AReplacedPackageFileIsNotWhatLoads) {
    const BundleCopy copy(transformer_fixture("bundles/probe"));
    auto bundle = std::make_shared<ModelBundle>(copy.directory, true);
    // After the bundle checked its artifact, another package takes the name.
    fs::copy_file(testing::transformer_package("misfit_two_outputs"), copy.root / "other.pt2");
    // Staging the replacement beside the bundle and then renaming it swaps the file under the same
    // name in one step, after the checked bundle already exists.
    fs::rename(copy.root / "other.pt2", copy.directory / "transformer.pt2");
    const detail::JsonValue assets = detail::parse_json(bundle->assets_json());
    const NativeTransformer transformer(bundle, assets.at("transformer", "assets"));
    // These are the probe rows for w0 with endpoints, a run of 3 ids, so the transformer loads
    // what the bundle checked and not the file now at that name.
    EXPECT_EQ(testing::tensor_rows(transformer.encode({"w0"}, false)),
              (std::vector<std::vector<float>>{{4, 1, 3, 1}}));
}

}  // namespace
}  // namespace quorvel
