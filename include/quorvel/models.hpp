#pragma once
// Model plans and their errors.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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

// Labels whole texts with their language through a character-level bidirectional LSTM over one opened
// "langid" bundle. Move-only; immutable after construction; every operation is const and may serve several
// threads at once.
class LangIDPlan {
public:
    LangIDPlan(std::filesystem::path model_path, bool verify_checksums = false);
    LangIDPlan(LangIDPlan&& other) noexcept;
    LangIDPlan& operator=(LangIDPlan&& other) noexcept;
    LangIDPlan(const LangIDPlan&) = delete;
    LangIDPlan& operator=(const LangIDPlan&) = delete;
    ~LangIDPlan();

    const ModelBundle& bundle() const;

    // The label of one non-empty text; a non-empty subset restricts the choice to the languages it names.
    std::string identify(const std::string& text, const std::vector<std::string>& lang_subset) const;
    // One label per text, in input order; texts of equal length share one network pass.
    std::vector<std::string> identify_many(const std::vector<std::string>& texts,
                                           const std::vector<std::string>& lang_subset) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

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

// Splits words into morphemes with one edit action per character of the normalised word, predicted by a
// character-level bidirectional LSTM over one opened "morphseg" bundle. Move-only; immutable after
// construction; every operation is const and may serve several threads at once.
class MorphSegPlan {
public:
    MorphSegPlan(std::filesystem::path model_path, bool verify_checksums = false);
    MorphSegPlan(MorphSegPlan&& other) noexcept;
    MorphSegPlan& operator=(MorphSegPlan&& other) noexcept;
    MorphSegPlan(const MorphSegPlan&) = delete;
    MorphSegPlan& operator=(const MorphSegPlan&) = delete;
    ~MorphSegPlan();

    const ModelBundle& bundle() const;

    // The morphemes of one word; a word that normalises to nothing has none.
    std::vector<std::string> segment(const std::string& word) const;
    // The morphemes of each word, in input order; words of equal length share network passes.
    std::vector<std::vector<std::string>> segment_many(const std::vector<std::string>& words) const;
    // Replaces the morphemes of every regular word; nothing is written unless every word was segmented.
    Document process(Document document) const;
    // The same over all documents in one segmentation call, so that their words share batches.
    std::vector<Document> process_bulk(std::vector<Document> documents) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// Character language model

// A character language model over its own "forward_charlm" or "backward_charlm" bundle: one vector per
// word, the LSTM state after the word's last character and the space that follows it. Move-only; every
// operation is const and may serve several threads at once. A malformed assets file is not converted:
// it reaches the caller as detail::JsonError.
class CharLMPlan {
public:
    CharLMPlan(std::filesystem::path bundle_dir, bool verify_checksums = false);
    CharLMPlan(CharLMPlan&& other) noexcept;
    CharLMPlan& operator=(CharLMPlan&& other) noexcept;
    CharLMPlan(const CharLMPlan&) = delete;
    CharLMPlan& operator=(const CharLMPlan&) = delete;
    ~CharLMPlan();

    const ModelBundle& bundle() const;
    bool is_forward() const;
    std::int64_t hidden_size() const;
    // One vector of hidden_size() floats per word, in input order.
    std::vector<std::vector<float>> encode(const std::vector<std::string>& words) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// Encoder-decoder

// What the encoder-decoder makes of one word: the output characters, and the edit class when the bundle
// has an edit classifier.
struct Seq2SeqPrediction {
    std::string text;
    std::optional<std::int64_t> edit;
};

// The character encoder-decoder with soft attention, optional copy mechanism, optional part-of-speech input
// and optional edit classifier, over one opened "lemma" or "mwt" bundle. Move-only; immutable after
// construction; every operation is const and may serve several threads at once.
class Seq2SeqPlan {
public:
    Seq2SeqPlan(std::filesystem::path model_path, bool verify_checksums = false);
    Seq2SeqPlan(Seq2SeqPlan&& other) noexcept;
    Seq2SeqPlan& operator=(Seq2SeqPlan&& other) noexcept;
    Seq2SeqPlan(const Seq2SeqPlan&) = delete;
    Seq2SeqPlan& operator=(const Seq2SeqPlan&) = delete;
    ~Seq2SeqPlan();

    const ModelBundle& bundle() const;
    bool uses_pos() const;
    std::int64_t configured_beam_size() const;

    // One word; `tag` is required when the bundle takes part-of-speech input and ignored otherwise. Without
    // a beam size the bundle's applies; 1 decodes greedily. `forbid_unk` bans the unknown unit.
    Seq2SeqPrediction predict(const std::string& text, const std::optional<std::string>& tag,
                              std::optional<std::int64_t> beam = std::nullopt, bool forbid_unk = false) const;
    // One prediction per text, in input order; greedy lists are decoded in length-sorted batches.
    std::vector<Seq2SeqPrediction> predict_many(const std::vector<std::string>& texts,
                                                const std::vector<std::optional<std::string>>& tags,
                                                std::optional<std::int64_t> beam = std::nullopt,
                                                bool forbid_unk = false) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// Lemmatizer

// Gives every word a lemma: dictionaries keyed by universal tag and word first when the bundle asks for
// them, then the encoder-decoder, corrected by its edit class. Move-only, immutable, const operations.
class LemmaPlan {
public:
    LemmaPlan(std::filesystem::path model_path, bool verify_checksums = false);
    LemmaPlan(LemmaPlan&& other) noexcept;
    LemmaPlan& operator=(LemmaPlan&& other) noexcept;
    LemmaPlan(const LemmaPlan&) = delete;
    LemmaPlan& operator=(const LemmaPlan&) = delete;
    ~LemmaPlan();

    const ModelBundle& bundle() const;
    // The encoder-decoder takes the word's universal tag as input.
    bool uses_pos() const;
    // Never empty; "_" when nothing better is known.
    std::string lemmatize(const std::string& word, const std::optional<std::string>& upos) const;
    // Lemmas for every regular word, one word at a time; returns the same document.
    Document process(Document document) const;
    // Every word of every document through one batched call, then written; returns the same documents.
    std::vector<Document> process_bulk(std::vector<Document> documents) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// Multi-word-token expander

// Expands multi-word tokens into their words with a dictionary, a character boundary classifier or the
// encoder-decoder, over one opened "mwt" bundle. Move-only, immutable, const operations.
class MWTPlan {
public:
    MWTPlan(std::filesystem::path model_path, bool verify_checksums = false);
    MWTPlan(MWTPlan&& other) noexcept;
    MWTPlan& operator=(MWTPlan&& other) noexcept;
    MWTPlan(const MWTPlan&) = delete;
    MWTPlan& operator=(const MWTPlan&) = delete;
    ~MWTPlan();

    const ModelBundle& bundle() const;
    // The token's words separated by spaces; a token that is not split comes back unchanged.
    std::string expand(const std::string& token) const;
    // Expands every token marked "MWT=Yes" and renumbers the words, rebuilding the document's storage in
    // place; the result is a handle on the same storage. A document without marked tokens is left alone.
    Document process(const Document& document) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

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

// Gives every sentence one class index with a convolutional network over word vectors, from one opened
// "sentiment" bundle. Move-only; immutable after construction; every operation is const.
class SentimentPlan {
public:
    SentimentPlan(std::filesystem::path bundle_dir, bool verify_checksums = false);
    SentimentPlan(SentimentPlan&& other) noexcept;
    SentimentPlan& operator=(SentimentPlan&& other) noexcept;
    SentimentPlan(const SentimentPlan&) = delete;
    SentimentPlan& operator=(const SentimentPlan&) = delete;
    ~SentimentPlan();

    const ModelBundle& bundle() const;

    // The class index of one sentence of token texts (a batch of its own).
    std::int64_t classify(const std::vector<std::string>& words) const;
    // One class index per sentence, in input order; batch_size is the word budget of one batch and must be
    // positive (std::invalid_argument "sentiment batch_size must be positive").
    std::vector<std::int64_t> classify_many(const std::vector<std::vector<std::string>>& sentences,
                                            std::size_t batch_size) const;
    // Sets every sentence's sentiment from its token texts; returns the same document.
    Document process(Document document) const;
    // The same for all sentences of all documents in one classification.
    std::vector<Document> process_bulk(std::vector<Document> documents) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// Constituency parser

// Gives every sentence a phrase-structure tree with a greedy in-order transition parser over word vectors
// from one opened "constituency" bundle. Move-only; immutable after construction; every operation is const.
class ConstituencyPlan {
public:
    ConstituencyPlan(std::filesystem::path bundle_dir, bool verify_checksums = false);
    ConstituencyPlan(ConstituencyPlan&& other) noexcept;
    ConstituencyPlan& operator=(ConstituencyPlan&& other) noexcept;
    ConstituencyPlan(const ConstituencyPlan&) = delete;
    ConstituencyPlan& operator=(const ConstituencyPlan&) = delete;
    ~ConstituencyPlan();

    const ModelBundle& bundle() const;
    // True when the model reads language-specific tags, false for universal tags.
    bool uses_xpos() const;

    // The tree of one sentence: its word texts and one tag per word (leaves and preterminals as given).
    ConstituencyTree parse(const std::vector<std::string>& words, const std::vector<std::string>& tags) const;
    // One tree per sentence, in input order; the first failing sentence fails the call.
    std::vector<ConstituencyTree> parse_many(const std::vector<std::vector<std::string>>& sentences,
                                             const std::vector<std::vector<std::string>>& tags) const;
    // Stores a tree in every sentence, parsed from its regular words and their tags; returns the same
    // document. A failing document keeps its earlier trees.
    Document process(Document document) const;
    // Each document in turn; the documents before a failing one keep their new trees.
    std::vector<Document> process_bulk(std::vector<Document> documents) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// Coreference

// Raw coreference over a word list: one entry per cluster in each list, clusters ordered by their first
// word. Positions are 0-based over the whole word list; spans are half-open.
struct CorefPrediction {
    std::vector<std::vector<std::uint64_t>> word_clusters;
    std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> span_clusters;
    std::vector<std::vector<std::uint64_t>> zero_words;
};

// Word-level coreference with mention spans and zero anaphora over one opened "coref" bundle, whose
// transformer is a compiled package kept in the bundle. Move-only; immutable after construction; every
// operation is const and may serve several threads at once. JSON errors of the assets are not rewrapped.
class CorefPlan {
public:
    CorefPlan(std::filesystem::path bundle_path, bool verify_checksums = false);
    CorefPlan(CorefPlan&& other) noexcept;
    CorefPlan& operator=(CorefPlan&& other) noexcept;
    CorefPlan(const CorefPlan&) = delete;
    CorefPlan& operator=(const CorefPlan&) = delete;
    ~CorefPlan();

    const ModelBundle& bundle() const;
    bool predicts_singletons() const;
    bool predicts_zero_anaphora() const;

    // One sentence id per word; an empty speaker list counts every word as speaker "_". Mismatched lengths
    // and a sentence id not below the number of words throw std::invalid_argument.
    CorefPrediction resolve(const std::vector<std::string>& words, const std::vector<std::uint64_t>& sentence_ids,
                            const std::vector<std::string>& speakers = {}) const;
    // Resolves the document's regular words, then replaces its chains and generated empty words; the
    // document is changed only once the prediction has succeeded.
    Document process(Document document) const;
    std::vector<Document> process_bulk(std::vector<Document> documents) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel
