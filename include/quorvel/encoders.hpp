#pragma once
// Shared encoders: the character language model, the transformer encoder and the three subword
// tokenizers (WordPiece, byte-level BPE, XLM-R unigram) with their word caches.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace at {
class Tensor;
}  // namespace at

namespace quorvel {

namespace detail {
class NativeTransformer;
}  // namespace detail

// Errors of the WordPiece tokenizer.
class WordPieceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Errors of the byte-level BPE and XLM-R unigram tokenizers.
class SubwordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Errors of the transformer encoder.
class TransformerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What every subword tokenizer returns: three lists of equal length. `attention_mask` is all ones;
// `word_ids` gives the input word of each id, -1 for the cls and sep ids.
struct WordPieceEncoding {
    std::vector<std::int64_t> input_ids;
    std::vector<std::int64_t> attention_mask;
    std::vector<std::int64_t> word_ids;
};

// ---------------------------------------------------------------------------
// Subword tokenizers
//
// Each is move-only (a moved-from tokenizer may only be destroyed or assigned to) and keeps one
// 8192-slot word cache under a reader-writer lock; every const member may run on several threads at once.

// BERT-style WordPiece over a vocabulary whose ids are the list positions.
class WordPieceTokenizer {
public:
    WordPieceTokenizer(std::vector<std::string> vocabulary, bool lowercase, bool strip_accents,
                       std::string unknown_token, std::string cls_token, std::string sep_token,
                       std::string continuing_subword_prefix, std::size_t max_input_characters_per_word);
    WordPieceTokenizer(WordPieceTokenizer&& other) noexcept;
    WordPieceTokenizer& operator=(WordPieceTokenizer&& other) noexcept;
    WordPieceTokenizer(const WordPieceTokenizer&) = delete;
    WordPieceTokenizer& operator=(const WordPieceTokenizer&) = delete;
    ~WordPieceTokenizer();

    // The subword ids of every word in order, framed by the cls and sep ids when asked.
    WordPieceEncoding encode(const std::vector<std::string>& words, bool add_special_tokens) const;
    std::size_t vocabulary_size() const;
    // Occupied slots of the word cache.
    std::size_t cache_size() const;
    static bool highway_enabled();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Byte-level BPE (the GPT-2 and RoBERTa family): pre-tokens by character class, one symbol per byte,
// merges applied in rank order.
class ByteBPETokenizer {
public:
    ByteBPETokenizer(std::vector<std::string> vocabulary, std::vector<std::pair<std::string, std::string>> merges,
                     std::string unknown_token, std::string cls_token, std::string sep_token, bool add_prefix_space);
    ByteBPETokenizer(ByteBPETokenizer&& other) noexcept;
    ByteBPETokenizer& operator=(ByteBPETokenizer&& other) noexcept;
    ByteBPETokenizer(const ByteBPETokenizer&) = delete;
    ByteBPETokenizer& operator=(const ByteBPETokenizer&) = delete;
    ~ByteBPETokenizer();

    // The subword ids of one text, without special tokens.
    std::vector<std::int64_t> tokenize(const std::string& text) const;
    WordPieceEncoding encode(const std::vector<std::string>& words, bool add_special_tokens) const;
    std::size_t vocabulary_size() const;
    std::size_t cache_size() const;
    static bool highway_enabled();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// XLM-R unigram: text normalised through a precompiled character map, cut at whitespace, each run
// segmented into the pieces of highest total score.
class XLMRobertaTokenizer {
public:
    XLMRobertaTokenizer(std::vector<std::string> vocabulary, std::vector<float> scores,
                        std::vector<std::uint8_t> precompiled_charsmap, std::int64_t unknown_id,
                        std::string cls_token, std::string sep_token);
    XLMRobertaTokenizer(XLMRobertaTokenizer&& other) noexcept;
    XLMRobertaTokenizer& operator=(XLMRobertaTokenizer&& other) noexcept;
    XLMRobertaTokenizer(const XLMRobertaTokenizer&) = delete;
    XLMRobertaTokenizer& operator=(const XLMRobertaTokenizer&) = delete;
    ~XLMRobertaTokenizer();

    // The subword ids of one text, without special tokens.
    std::vector<std::int64_t> tokenize(const std::string& text) const;
    WordPieceEncoding encode(const std::vector<std::string>& words, bool add_special_tokens) const;
    std::size_t vocabulary_size() const;
    std::size_t cache_size() const;
    static bool highway_enabled();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// Transformer encoder

// A compiled transformer package (AOTInductor) with one of the three subword tokenizers. Word lists longer
// than the model's maximum length run in overlapping windows whose rows are stitched back into one
// sequence; a word is represented by the row of its last subword. Move-only; every const member may run
// on several threads at once. Nothing here takes LibTorch's inference-mode guard: callers hold it.
class TransformerEncoder {
public:
    // With a WordPiece tokenizer.
    TransformerEncoder(std::filesystem::path model_path, std::vector<std::string> vocabulary, bool lowercase,
                       bool strip_accents, std::size_t intra_op_threads, std::size_t model_max_length,
                       std::string unknown_token, std::string cls_token, std::string sep_token,
                       std::string continuing_subword_prefix, std::size_t max_input_characters_per_word);
    // With a byte-level BPE tokenizer.
    TransformerEncoder(std::filesystem::path model_path, std::vector<std::string> vocabulary,
                       std::vector<std::pair<std::string, std::string>> merges, bool add_prefix_space,
                       std::size_t intra_op_threads, std::size_t model_max_length, std::string unknown_token,
                       std::string cls_token, std::string sep_token);
    // With an XLM-R unigram tokenizer.
    TransformerEncoder(std::filesystem::path model_path, std::vector<std::string> vocabulary,
                       std::vector<float> scores, std::vector<std::uint8_t> precompiled_charsmap,
                       std::int64_t unknown_id, std::size_t intra_op_threads, std::size_t model_max_length,
                       std::string cls_token, std::string sep_token);
    TransformerEncoder(TransformerEncoder&& other) noexcept;
    TransformerEncoder& operator=(TransformerEncoder&& other) noexcept;
    TransformerEncoder(const TransformerEncoder&) = delete;
    TransformerEncoder& operator=(const TransformerEncoder&) = delete;
    ~TransformerEncoder();

    // The held tokenizer's encoding of the words.
    WordPieceEncoding tokenize(const std::vector<std::string>& words, bool add_special_tokens) const;
    // float32 [rows, hidden]: the first row of the sequence when keep_endpoints, one row per word, the last
    // row when keep_endpoints; [0, 0] when the words give no ids at all.
    at::Tensor encode_words_tensor(const std::vector<std::string>& words, bool keep_endpoints) const;
    std::vector<std::vector<float>> encode(const std::vector<std::string>& words, bool keep_endpoints) const;
    // float32 [ids, hidden] of one run over exactly these ids (an empty mask means all ones); [0, 0] for no ids.
    at::Tensor encode_ids_tensor(const std::vector<std::int64_t>& input_ids,
                                 const std::vector<std::int64_t>& attention_mask) const;
    std::vector<std::vector<float>> encode_ids(const std::vector<std::int64_t>& input_ids,
                                               const std::vector<std::int64_t>& attention_mask) const;
    const std::filesystem::path& model_path() const;
    // The LibTorch version the packages are built against.
    static std::string runtime_version();

    struct Impl;

private:
    friend class detail::NativeTransformer;
    explicit TransformerEncoder(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel
