#pragma once
// Model plans and their errors.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/bundle.hpp"
#include "quorvel/document.hpp"

namespace quorvel {

// One error per model kind; each carries only its message.
#define QUORVEL_MODEL_ERROR(Name)                        \
    class Name : public ModelBundleError {               \
    public:                                              \
        using ModelBundleError::ModelBundleError;        \
    }

QUORVEL_MODEL_ERROR(TokenizerModelError);
QUORVEL_MODEL_ERROR(Seq2SeqModelError);
QUORVEL_MODEL_ERROR(MWTModelError);
QUORVEL_MODEL_ERROR(POSModelError);
QUORVEL_MODEL_ERROR(LemmaModelError);
QUORVEL_MODEL_ERROR(DepparseModelError);
QUORVEL_MODEL_ERROR(NERModelError);
QUORVEL_MODEL_ERROR(SentimentModelError);
QUORVEL_MODEL_ERROR(ConstituencyModelError);
QUORVEL_MODEL_ERROR(CorefModelError);
QUORVEL_MODEL_ERROR(CharLMModelError);
QUORVEL_MODEL_ERROR(LangIDModelError);
QUORVEL_MODEL_ERROR(MorphSegModelError);

#undef QUORVEL_MODEL_ERROR

// ---------------------------------------------------------------------------
// Language identification

// ---------------------------------------------------------------------------
// Tokenizer

// One character unit of the tokenizer: the UTF-8 bytes of one code point (or a single space after
// whitespace normalisation), its code point and its code-point offset in the whole text.
struct TokenizerUnit {
    std::string text;
    std::uint32_t codepoint = 0;
    std::uint32_t offset = 0;
};

// Splits raw text into paragraphs, sentences, tokens and marked multi-word tokens with a character-level
// network over one opened "tokenize" bundle. Move-only; immutable after construction; every operation is
// const and may serve several threads at once.
class TokenizerPlan {
public:
    TokenizerPlan(std::filesystem::path model_path, bool verify_checksums = false);
    TokenizerPlan(TokenizerPlan&& other) noexcept;
    TokenizerPlan& operator=(TokenizerPlan&& other) noexcept;
    TokenizerPlan(const TokenizerPlan&) = delete;
    TokenizerPlan& operator=(const TokenizerPlan&) = delete;
    ~TokenizerPlan();

    const ModelBundle& bundle() const;

    // A new document over a copy of the text; nothing else of the input is carried over.
    Document process(const Document& document) const;
    // The labels (0 to 4) of the normalised units of a text that holds at most one paragraph.
    std::vector<std::int64_t> predict_labels(const std::string& text) const;
    // One new document per input, in input order; short paragraphs are labelled in batches.
    std::vector<Document> process_bulk(const std::vector<Document>& documents) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// Morphological segmentation

// ---------------------------------------------------------------------------
// Character language model

// ---------------------------------------------------------------------------
// Encoder-decoder

// ---------------------------------------------------------------------------
// Lemmatizer

// ---------------------------------------------------------------------------
// Multi-word-token expander

// ---------------------------------------------------------------------------
// Part-of-speech tagger

// The tags of one word; "_" stands for no value.
struct POSTag {
    std::string upos;
    std::string xpos;
    std::string feats;
};

// Universal and language-specific part-of-speech tags and morphological features from word texts, with
// stacked highway LSTM layers over one opened "pos" bundle. Move-only; immutable after construction; every
// operation is const and may serve several threads at once.
class POSPlan {
public:
    POSPlan(std::filesystem::path model_path, bool verify_checksums = false);
    POSPlan(POSPlan&& other) noexcept;
    POSPlan& operator=(POSPlan&& other) noexcept;
    POSPlan(const POSPlan&) = delete;
    POSPlan& operator=(const POSPlan&) = delete;
    ~POSPlan();

    const ModelBundle& bundle() const;

    // One tag record per word, in order.
    std::vector<POSTag> tag(const std::vector<std::string>& words) const;
    // Tags every sentence's words; a failure leaves the sentences before it tagged.
    Document process(Document document) const;
    // Tags the sentences of all documents in length-sorted batches; nothing is written before all are tagged.
    std::vector<Document> process_bulk(std::vector<Document> documents) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// Named-entity tagger

// One BIOES entity tag per token from the token texts, with a CRF over one opened "ner" bundle. Move-only;
// immutable after construction; every operation is const.
class NERPlan {
public:
    NERPlan(std::filesystem::path model_path, bool verify_checksums = false);
    NERPlan(NERPlan&& other) noexcept;
    NERPlan& operator=(NERPlan&& other) noexcept;
    NERPlan(const NERPlan&) = delete;
    NERPlan& operator=(const NERPlan&) = delete;
    ~NERPlan();

    const ModelBundle& bundle() const;

    std::vector<std::string> tag(const std::vector<std::string>& tokens) const;
    // Tags every sentence's tokens, then rebuilds the document's entity spans.
    Document process(Document document) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// Dependency parser

// One word handed to the parser.
struct DepparseWord {
    std::string text;
    std::optional<std::string> lemma;
    std::optional<std::string> upos;
    std::optional<std::string> xpos;
    std::optional<std::string> feats;
};

// The parser's result for one word: its head (0 for the root, else the head word's 1-based position) and
// relation.
struct DependencyPrediction {
    std::int32_t head = 0;
    std::string deprel;
};

// Dependency trees with a single root from word texts, lemmas and tags, with deep biaffine scorers over
// one opened "depparse" bundle. Move-only; immutable after construction; every operation is const.
class DepparsePlan {
public:
    DepparsePlan(std::filesystem::path model_path, bool verify_checksums = false);
    DepparsePlan(DepparsePlan&& other) noexcept;
    DepparsePlan& operator=(DepparsePlan&& other) noexcept;
    DepparsePlan(const DepparsePlan&) = delete;
    DepparsePlan& operator=(const DepparsePlan&) = delete;
    ~DepparsePlan();

    const ModelBundle& bundle() const;

    std::vector<DependencyPrediction> parse(const std::vector<DepparseWord>& words) const;
    // Parses every sentence; a failure leaves the sentences before it written.
    Document process(Document document) const;
    // Parses the sentences of all documents in budgeted batches; nothing is written before all are parsed.
    std::vector<Document> process_bulk(std::vector<Document> documents) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// Sentiment classifier

// ---------------------------------------------------------------------------
// Constituency parser

// ---------------------------------------------------------------------------
// Coreference

}  // namespace quorvel
