// Python class TransformerEncoder: three constructors (WordPiece, byte-level BPE, XLM-R unigram), tried in
// that order, all loading the package with the interpreter lock held; encode, tokenize and encode_ids
// release it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/stl/filesystem.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "conversions.hpp"
#include "module_parts.hpp"
#include "quorvel/encoders.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace quorvel::python {

namespace {

using Size = Int<std::size_t>;

// Placement-new into the storage nanobind allocated for the Python object. Every Size argument is
// unwrapped to its value, and the vocabulary and strings are moved, not copied.
void construct_wordpiece(TransformerEncoder* self, std::filesystem::path model_path, Seq<std::string> vocabulary,
                         bool lowercase, bool strip_accents, Size intra_op_threads, Size model_max_length,
                         std::string unknown_token, std::string cls_token, std::string sep_token,
                         std::string continuing_subword_prefix, Size max_input_characters_per_word) {
    new (self) TransformerEncoder(std::move(model_path), std::move(vocabulary.items), lowercase, strip_accents,
                                  intra_op_threads.value, model_max_length.value, std::move(unknown_token),
                                  std::move(cls_token), std::move(sep_token), std::move(continuing_subword_prefix),
                                  max_input_characters_per_word.value);
}

// Byte-level BPE needs merges and add_prefix_space, and neither has a default, so a call lacking
// either cannot match this overload.
void construct_byte_bpe(TransformerEncoder* self, std::filesystem::path model_path, Seq<std::string> vocabulary,
                        Seq<std::pair<std::string, std::string>> merges, bool add_prefix_space, Size intra_op_threads,
                        Size model_max_length, std::string unknown_token, std::string cls_token,
                        std::string sep_token) {
    new (self) TransformerEncoder(std::move(model_path), std::move(vocabulary.items), std::move(merges.items),
                                  add_prefix_space, intra_op_threads.value, model_max_length.value,
                                  std::move(unknown_token), std::move(cls_token), std::move(sep_token));
}

// The charsmap arrives as Python ints, each converted through Int<std::uint8_t>. It is repacked
// below into the plain byte vector the constructor takes.
void construct_xlm_roberta(TransformerEncoder* self, std::filesystem::path model_path, Seq<std::string> vocabulary,
                           Seq<float> scores, Seq<Int<std::uint8_t>> precompiled_charsmap,
                           Int<std::int64_t> unknown_id, Size intra_op_threads, Size model_max_length,
                           std::string cls_token, std::string sep_token) {
    std::vector<std::uint8_t> charsmap;
    charsmap.reserve(precompiled_charsmap.items.size());
    for (const Int<std::uint8_t>& byte : precompiled_charsmap.items) charsmap.push_back(byte.value);
    new (self) TransformerEncoder(std::move(model_path), std::move(vocabulary.items), std::move(scores.items),
                                  std::move(charsmap), unknown_id.value, intra_op_threads.value,
                                  model_max_length.value, std::move(cls_token), std::move(sep_token));
}

}  // namespace

void register_transformer_encoder(nb::module_& m) {
    using Release = nb::call_guard<nb::gil_scoped_release>;
    nb::class_<TransformerEncoder> cls(m, "TransformerEncoder");
    // Overloads are tried in registration order, and the first whose arguments convert wins. A
    // call with only model_path and vocabulary, such as TransformerEncoder(path, vocab), builds
    // WordPiece. intra_op_threads defaults to 0 and model_max_length to 512 in all three
    // overloads.
    cls.def("__init__", &construct_wordpiece, "model_path"_a, "vocabulary"_a, "lowercase"_a = true,
            "strip_accents"_a = true, "intra_op_threads"_a = 0, "model_max_length"_a = 512,
            "unknown_token"_a = "[UNK]", "cls_token"_a = "[CLS]", "sep_token"_a = "[SEP]",
            "continuing_subword_prefix"_a = "##", "max_input_characters_per_word"_a = 100);
    // Reached only when the WordPiece overload rejects the arguments, for example when merges is
    // passed by keyword.
    cls.def("__init__", &construct_byte_bpe, "model_path"_a, "vocabulary"_a, "merges"_a, "add_prefix_space"_a,
            "intra_op_threads"_a = 0, "model_max_length"_a = 512, "unknown_token"_a = "<unk>", "cls_token"_a = "<s>",
            "sep_token"_a = "</s>");
    // Tried last. Keywords such as scores or precompiled_charsmap reach it, since neither earlier
    // overload names them.
    cls.def("__init__", &construct_xlm_roberta, "model_path"_a, "vocabulary"_a, "scores"_a, "precompiled_charsmap"_a,
            "unknown_id"_a, "intra_op_threads"_a = 0, "model_max_length"_a = 512, "cls_token"_a = "<s>",
            "sep_token"_a = "</s>");
    // The call guard drops the lock only around the call itself. The words are converted from
    // Python before the call and the result after it, both under the lock.
    cls.def(
        "encode",
        [](const TransformerEncoder& encoder, Seq<std::string> words, bool keep_endpoints) {
            return encoder.encode(words.items, keep_endpoints);
        },
        "words"_a, "keep_endpoints"_a = false, Release());
    cls.def(
        "tokenize",
        [](const TransformerEncoder& encoder, Seq<std::string> words, bool add_special_tokens) {
            return encoder.tokenize(words.items, add_special_tokens);
        },
        "words"_a, "add_special_tokens"_a = true, Release());
    // Releases the lock by hand instead of through a call guard. Both sequences are first
    // unwrapped into plain int64 vectors while the lock is held, and only the encoder call runs
    // without it. An omitted attention_mask arrives as an empty vector.
    cls.def(
        "encode_ids",
        [](const TransformerEncoder& encoder, Seq<Int<std::int64_t>> input_ids, Seq<Int<std::int64_t>> attention_mask) {
            std::vector<std::int64_t> ids;
            ids.reserve(input_ids.items.size());
            for (const Int<std::int64_t>& id : input_ids.items) ids.push_back(id.value);
            std::vector<std::int64_t> mask;
            mask.reserve(attention_mask.items.size());
            for (const Int<std::int64_t>& value : attention_mask.items) mask.push_back(value.value);
            // The guard takes the lock back when it is destroyed at return, before nanobind
            // converts the result to Python.
            nb::gil_scoped_release release;
            return encoder.encode_ids(ids, mask);
        },
        "input_ids"_a, "attention_mask"_a = nb::list());
    // Read-only; runtime_version is static and needs no instance.
    cls.def_prop_ro("model_path", [](const TransformerEncoder& encoder) { return encoder.model_path(); });
    cls.def_static("runtime_version", &TransformerEncoder::runtime_version);
}

}  // namespace quorvel::python
