#pragma once
// Shared encoders: the character language model, the transformer encoder and the three subword
// tokenizers (WordPiece, byte-level BPE, XLM-R unigram) with their word caches.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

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

}  // namespace quorvel
