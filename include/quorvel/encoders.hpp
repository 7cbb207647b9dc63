#pragma once
// Shared encoders: the character language model, the transformer encoder and the three subword
// tokenizers (WordPiece, byte-level BPE, XLM-R unigram) with their word caches.

#include <stdexcept>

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

}  // namespace quorvel
