// NativeTransformer: `assets.transformer` read in a fixed order, the tokenizer built from it, and the
// package loaded only as an artifact the bundle lists and has checked.

#include "encoders/native_transformer.hpp"

#include <ATen/ops/empty.h>

#include <optional>
#include <utility>

#include "bundle/bundle_artifact.hpp"
#include "bundle/model_assets.hpp"
#include "encoders/charsmap_base64.hpp"
#include "encoders/transformer_encoder_impl.hpp"

namespace quorvel::detail {

namespace {

// The prefix handed to each lookup in the transformer object, so a missing key or a wrong JSON
// type is reported under this name.
constexpr const char* kAssets = "assets.transformer";
constexpr const char* kTokenizer = "assets.transformer.tokenizer";

// A bare file name inside the bundle directory: not empty, no root, no parent path, and not "." or "..",
// which would name the bundle directory or its parent.
bool bundle_local(const std::filesystem::path& name) {
    // For example, "model.pt2" passes, while "sub/model.pt2" (it has a parent path) and
    // "/model.pt2" (it has a root) are refused.
    return !name.empty() && !name.has_root_directory() && !name.has_parent_path() && name != "." && name != "..";
}

// Reads object[key] as an integer and refuses zero and negatives; the joined path, such as
// "assets.transformer.hidden_size", names the key in both the JSON error and the refusal.
std::int64_t positive(const JsonValue& object, const std::string& object_path, const char* key) {
    const std::string path = object_path + "." + key;
    const std::int64_t value = object.at(key, object_path).as_integer(path);
    if (value <= 0) throw TransformerError(path + " must be positive");
    return value;
}

// A size the models add to their own widths or the encoder runs on: bounded, so that no sum of a few
// overflows and nothing is sized by a number no model has.
std::int64_t bounded_size(const JsonValue& object, const std::string& object_path, const char* key) {
    const std::int64_t value = positive(object, object_path, key);
    // Positivity is checked first, so this refusal only meets values that are positive but
    // rejected by is_config_size.
    if (!is_config_size(value)) throw TransformerError(object_path + "." + key + " is too large");
    return value;
}

// Joins kTokenizer and the key, so a missing or mistyped entry is reported as, say,
// "assets.transformer.tokenizer.sep_token".
const std::string& tokenizer_string(const JsonValue& tokenizer, const char* key) {
    return tokenizer.at(key, kTokenizer).as_string(std::string(kTokenizer) + "." + key);
}

bool tokenizer_bool(const JsonValue& tokenizer, const char* key) {
    return tokenizer.at(key, kTokenizer).as_bool(std::string(kTokenizer) + "." + key);
}

// The loader reads the package through the descriptor the bundle holds, so the file it loads is the one the
// bundle opened inside its directory and, when asked, checked against the manifest's size and digest.
PackageSource package_source(const ModelBundle& bundle, const std::filesystem::path& artifact) {
    PackageSource source;
    const BundleArtifact* listed = find_bundle_artifact(bundle, artifact.string());
    // An unlisted artifact does not throw here; the refusal travels in the returned source, and
    // nothing else in it is set.
    if (listed == nullptr) {
        source.refusal = "the package is not an artifact listed in the bundle manifest";
        return source;
    }
    // The load path names the descriptor the bundle already holds open, so the loader reads that
    // same file instead of looking the name up again in the directory.
    source.load_path = "/proc/self/fd/" + std::to_string(listed->file->descriptor());
    source.bytes = listed->file->data();
    source.size = static_cast<std::size_t>(listed->file->size());
    return source;
}

}  // namespace

NativeTransformer::NativeTransformer(std::shared_ptr<ModelBundle> bundle, const JsonValue& transformer)
    : bundle_(std::move(bundle)) {
    // The backend is checked before anything else is read, so a bundle for another runtime is
    // refused even when the rest of its assets are malformed.
    if (transformer.at("backend", kAssets).as_string() != "aotinductor") {
        throw TransformerError("unsupported transformer runtime backend");
    }
    const std::filesystem::path artifact(transformer.at("artifact", kAssets).as_string("assets.transformer.artifact"));
    // The name is validated before it is joined to the bundle path, so the package can only be a
    // file directly inside the bundle directory.
    if (!bundle_local(artifact)) throw TransformerError("transformer artifact must be a bundle-local filename");
    // Kept so that checked can compare each output's width against it.
    hidden_size_ = bounded_size(transformer, kAssets, "hidden_size");
    const std::int64_t max_length = bounded_size(transformer, kAssets, "model_max_length");

    const JsonValue& tokenizer = transformer.at("tokenizer", kAssets);
    const std::string type = tokenizer.at("type", kTokenizer).as_string("assets.transformer.tokenizer.type");
    const JsonValue::Array& entries =
        tokenizer.at("vocabulary", kTokenizer).as_array("assets.transformer.tokenizer.vocabulary");
    std::vector<std::string> vocabulary;
    vocabulary.reserve(entries.size());
    // The vocabulary is read the same way for every tokenizer type, before the type is known to be
    // supported, and every entry must be a string.
    for (const JsonValue& entry : entries) vocabulary.push_back(entry.as_string("assets.transformer.tokenizer.vocabulary[]"));

    std::filesystem::path package;
    // Each supported branch emplaces a tokenizer and the last branch throws, so `held` always has
    // a value by the time it is dereferenced below.
    std::optional<SubwordTokenizer> held;
    if (type == "WordPiece") {
        package = bundle_->path() / artifact;
        const bool lowercase = tokenizer_bool(tokenizer, "lowercase");
        const bool strip_accents = tokenizer_bool(tokenizer, "strip_accents");
        std::string unknown = tokenizer_string(tokenizer, "unknown_token");
        std::string cls = tokenizer_string(tokenizer, "cls_token");
        std::string sep = tokenizer_string(tokenizer, "sep_token");
        std::string prefix = tokenizer_string(tokenizer, "continuing_subword_prefix");
        // Only a positive value gets past `positive`, so the later cast to size_t keeps it
        // unchanged.
        const std::int64_t max_characters = positive(tokenizer, kTokenizer, "max_input_characters_per_word");
        held.emplace(std::in_place_type<WordPieceTokenizer>, std::move(vocabulary), lowercase, strip_accents,
                     std::move(unknown), std::move(cls), std::move(sep), std::move(prefix),
                     static_cast<std::size_t>(max_characters));
    } else if (type == "ByteBPE") {
        const JsonValue::Array& list = tokenizer.at("merges", kTokenizer).as_array("assets.transformer.tokenizer.merges");
        std::vector<std::pair<std::string, std::string>> merges;
        merges.reserve(list.size());
        for (const JsonValue& merge : list) {
            const JsonValue::Array& pair = merge.as_array("assets.transformer.tokenizer.merges[]");
            // Each merge must be a JSON array of exactly two strings; a longer or shorter array is
            // refused before either entry is read.
            if (pair.size() != 2) throw TransformerError("byte BPE merge must contain exactly two tokens");
            merges.emplace_back(pair[0].as_string("assets.transformer.tokenizer.merges[][0]"),
                                pair[1].as_string("assets.transformer.tokenizer.merges[][1]"));
        }
        package = bundle_->path() / artifact;
        const bool add_prefix_space = tokenizer_bool(tokenizer, "add_prefix_space");
        std::string unknown = tokenizer_string(tokenizer, "unknown_token");
        std::string cls = tokenizer_string(tokenizer, "cls_token");
        std::string sep = tokenizer_string(tokenizer, "sep_token");
        held.emplace(std::in_place_type<ByteBPETokenizer>, std::move(vocabulary), std::move(merges),
                     std::move(unknown), std::move(cls), std::move(sep), add_prefix_space);
    } else if (type == "XLMRobertaUnigram") {
        const JsonValue::Array& list = tokenizer.at("scores", kTokenizer).as_array("assets.transformer.tokenizer.scores");
        std::vector<float> scores;
        scores.reserve(list.size());
        for (const JsonValue& score : list) {
            // Scores are read as JSON numbers and narrowed to float one by one, keeping the order
            // of the list.
            scores.push_back(static_cast<float>(score.as_number("assets.transformer.tokenizer.scores[]")));
        }
        package = bundle_->path() / artifact;
        // The charsmap is stored in the assets as a base64 string and decoded to raw bytes here,
        // before the tokenizer is built.
        std::vector<std::uint8_t> charsmap = decode_charsmap_base64(tokenizer_string(tokenizer, "precompiled_charsmap"));
        const std::int64_t unknown_id =
            tokenizer.at("unknown_id", kTokenizer).as_integer("assets.transformer.tokenizer.unknown_id");
        std::string cls = tokenizer_string(tokenizer, "cls_token");
        std::string sep = tokenizer_string(tokenizer, "sep_token");
        held.emplace(std::in_place_type<XLMRobertaTokenizer>, std::move(vocabulary), std::move(scores),
                     std::move(charsmap), unknown_id, std::move(cls), std::move(sep));
    } else {
        throw TransformerError("unsupported native transformer tokenizer type: " + type);
    }

    // package_source runs only after every asset has been read, so a malformed asset is reported
    // ahead of an unlisted artifact; max_length is positive, so the size_t cast keeps its value.
    auto impl = std::make_unique<TransformerEncoder::Impl>(package, std::move(*held), 0,
                                                           static_cast<std::size_t>(max_length),
                                                           package_source(*bundle_, artifact));
    encoder_ = std::unique_ptr<TransformerEncoder>(new TransformerEncoder(std::move(impl)));
}

at::Tensor NativeTransformer::checked(at::Tensor rows) const {
    // A zero-row output is replaced by a fresh float tensor of width hidden_size_, whatever width
    // it had; for example, rows of shape [0, 0] with hidden_size_ 768 come back as [0, 768].
    if (rows.size(0) == 0) return at::empty({0, hidden_size_}, at::TensorOptions().dtype(at::kFloat));
    // A non-empty output must be exactly hidden_size_ wide, so a package built for another width
    // fails on its first real call instead of producing rows of the wrong size.
    if (rows.size(1) != hidden_size_) {
        throw TransformerError("AOTInductor transformer output hidden size disagrees with assets");
    }
    return rows;
}

at::Tensor NativeTransformer::encode(const std::vector<std::string>& words, bool keep_endpoints) const {
    // keep_endpoints is passed straight to the encoder; the result goes through checked like every
    // other encoding.
    return checked(encoder_->encode_words_tensor(words, keep_endpoints));
}

at::Tensor NativeTransformer::encode_ids(const std::vector<std::int64_t>& input_ids,
                                         const std::vector<std::int64_t>& attention_mask) const {
    // The ids and the mask go to a single encoder run, and its rows get the same width check as
    // encode.
    return checked(encoder_->encode_ids_tensor(input_ids, attention_mask));
}

WordPieceEncoding NativeTransformer::tokenize(const std::vector<std::string>& words, bool add_special_tokens) const {
    // Tokenizing runs no model and produces no rows, so its result is returned without going
    // through checked.
    return encoder_->tokenize(words, add_special_tokens);
}

}  // namespace quorvel::detail
