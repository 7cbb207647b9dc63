#pragma once
// Document model: validated UTF-8 text, the string pool, the column store behind
// a document, the records documents are built from, the views and lazy sequences
// over the store, constituency trees, coreference values and CoNLL-U output.
//
// A Document, every view and every sequence share one DocumentStorage; copying
// any of them never copies annotation. Nothing here locks: any number of threads
// may read one storage while nobody writes it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvel {

// Sentinels of the column store. Absent values are exposed only as optionals.
inline constexpr std::uint32_t absent_id = 0xFFFFFFFFu;      // string id of no value
inline constexpr std::uint32_t absent_offset = 0xFFFFFFFFu;  // character offset of no value
inline constexpr std::uint32_t no_row = 0xFFFFFFFFu;         // row of no unit (ROOT word, empty word's token)
inline constexpr std::int32_t absent_int32 = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int8_t absent_flag = -1;               // tri-state flags: -1 none, 0 false, 1 true

// ---------------------------------------------------------------------------
// Text and strings

// Strict UTF-8 text with the byte offset of every code point. Every character
// offset of the engine counts code points of such a text.
class Utf8Text {
public:
    // Invalid UTF-8 throws std::invalid_argument
    // "invalid UTF-8 sequence at byte offset N".
    explicit Utf8Text(std::string text);

    const std::string& bytes() const noexcept { return bytes_; }
    std::size_t codepoint_count() const noexcept { return offsets_.size() - 1; }
    // Byte offset of code point `index`, 0 <= index <= codepoint_count().
    std::uint64_t byte_offset(std::size_t index) const;
    // Copy of the bytes of code points [start, end).
    std::string slice(std::size_t start, std::size_t end) const;

private:
    std::string bytes_;
    std::vector<std::uint64_t> offsets_;  // one entry per code point, then the byte size
};

// Interns every string of a document under a 32-bit id. Id 0 is the empty
// string, absent_id never names a string, and strings are never removed.
class StringPool {
public:
    StringPool();
    StringPool(const StringPool& other);
    StringPool(StringPool&& other) = default;
    StringPool& operator=(const StringPool& other);
    StringPool& operator=(StringPool&& other) = default;
    ~StringPool() = default;

    // Full pool: std::overflow_error "the document string pool is full".
    std::uint32_t intern(std::string_view text);
    // absent_id for no value, else intern of the value.
    std::uint32_t intern_optional(const std::optional<std::string>& text);
    // absent_id or an unknown id: std::out_of_range "invalid string pool identifier".
    const std::string& get(std::uint32_t id) const;
    std::optional<std::string> optional(std::uint32_t id) const;
    std::size_t size() const noexcept { return strings_.size(); }

private:
    void reindex();

    // A deque keeps every string at a fixed address, so the index can key on
    // views into it and look strings up without building a std::string.
    std::deque<std::string> strings_;
    std::unordered_map<std::string_view, std::uint32_t> index_;
};

// Id lists of list-valued fields (comments, multi_ner, morphemes).
std::vector<std::uint32_t> intern_strings(StringPool& pool, const std::vector<std::string>& strings);
std::vector<std::string> pool_strings(const StringPool& pool, const std::vector<std::uint32_t>& ids);

// ---------------------------------------------------------------------------
// Coreference values

// For a regular word its position among the sentence's regular words (from 0);
// for an empty word n.k, word n with empty_index k.
struct CorefWordPosition {
    std::int32_t word = 0;
    std::optional<std::int32_t> empty_index;
};

class CorefMention {
public:
    // A negative sentence throws std::invalid_argument.
    CorefMention(std::int32_t sentence, CorefWordPosition start, CorefWordPosition end);

    std::int32_t sentence() const noexcept { return sentence_; }
    const CorefWordPosition& start_word() const noexcept { return start_; }
    const CorefWordPosition& end_word() const noexcept { return end_; }

private:
    std::int32_t sentence_;
    CorefWordPosition start_;
    CorefWordPosition end_;
};

class CorefChain {
public:
    // A negative index or a representative index outside the mentions throws
    // std::invalid_argument.
    CorefChain(std::int32_t index, std::vector<CorefMention> mentions, std::string representative_text,
               std::optional<std::int32_t> representative_index);

    std::int32_t index() const noexcept { return index_; }
    const std::vector<CorefMention>& mentions() const noexcept { return mentions_; }
    const std::string& representative_text() const noexcept { return representative_text_; }
    std::optional<std::int32_t> representative_index() const noexcept { return representative_index_; }

private:
    std::int32_t index_;
    std::vector<CorefMention> mentions_;
    std::string representative_text_;
    std::optional<std::int32_t> representative_index_;
};

// A word's link to a shared chain.
class CorefAttachment {
public:
    CorefAttachment(std::shared_ptr<const CorefChain> chain, bool is_start, bool is_end, bool is_representative);

    const std::shared_ptr<const CorefChain>& chain() const noexcept { return chain_; }
    bool is_start() const noexcept { return is_start_; }
    bool is_end() const noexcept { return is_end_; }
    bool is_representative() const noexcept { return is_representative_; }

private:
    std::shared_ptr<const CorefChain> chain_;
    bool is_start_;
    bool is_end_;
    bool is_representative_;
};

// ---------------------------------------------------------------------------
// Constituency trees

// An immutable node, always held through a pointer to const and shared by
// every tree that contains it.
struct TreeNode {
    TreeNode(std::string label, std::vector<std::shared_ptr<const TreeNode>> children);
    TreeNode(const TreeNode&) = default;
    TreeNode(TreeNode&&) = default;
    TreeNode& operator=(const TreeNode&) = default;
    TreeNode& operator=(TreeNode&&) = default;
    // Releases arbitrarily deep chains of nodes without recursion.
    ~TreeNode();

    std::string label;
    std::vector<std::shared_ptr<const TreeNode>> children;
};

// Walks a view sequence front to back, one checked at() per step:
// `for (const Word& word : sentence.words())`. The sequence must outlive the walk.
template <class Sequence, class View>
class SequenceIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = View;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = View;

    SequenceIterator(const Sequence* sequence, std::size_t index) : sequence_(sequence), index_(index) {}
    View operator*() const { return sequence_->at(static_cast<std::int64_t>(index_)); }
    SequenceIterator& operator++() {
        ++index_;
        return *this;
    }
    bool operator==(const SequenceIterator& other) const noexcept { return index_ == other.index_; }
    bool operator!=(const SequenceIterator& other) const noexcept { return index_ != other.index_; }

private:
    const Sequence* sequence_;
    std::size_t index_;
};

class TreeSequence;

// A handle on a tree node; never null.
class ConstituencyTree {
public:
    // A null node throws std::invalid_argument "a constituency tree node cannot be null".
    explicit ConstituencyTree(std::shared_ptr<const TreeNode> node);
    // A new node over the children's nodes (shared, not copied).
    ConstituencyTree(std::string label, std::vector<ConstituencyTree> children);

    const std::string& label() const noexcept { return node_->label; }
    TreeSequence children() const;
    std::vector<std::string> leaf_labels() const;
    bool is_leaf() const noexcept { return node_->children.empty(); }
    bool is_preterminal() const noexcept;
    bool same_node(const ConstituencyTree& other) const noexcept { return node_ == other.node_; }
    // Bracketed text, e.g. "(NP (DT the) (NN cat))"; leaves are bare labels.
    std::string to_string() const;
    const std::shared_ptr<const TreeNode>& node() const noexcept { return node_; }

private:
    std::shared_ptr<const TreeNode> node_;
};

// Positions start + i * step of its own vector of nodes.
class TreeSequence {
public:
    TreeSequence() = default;
    explicit TreeSequence(std::vector<std::shared_ptr<const TreeNode>> nodes);
    TreeSequence(std::vector<std::shared_ptr<const TreeNode>> nodes, std::int64_t start, std::int64_t step,
                 std::uint64_t length);

    std::size_t size() const noexcept { return static_cast<std::size_t>(length_); }
    SequenceIterator<TreeSequence, ConstituencyTree> begin() const { return {this, 0}; }
    SequenceIterator<TreeSequence, ConstituencyTree> end() const { return {this, size()}; }
    // Outside [-size, size): std::out_of_range "tree index is outside the sequence".
    ConstituencyTree at(std::int64_t index) const;
    // Unchecked: the caller resolves a slice against size() first.
    TreeSequence slice(std::int64_t start, std::int64_t step, std::uint64_t length) const;
    TreeSequence reversed() const;
    bool contains(const ConstituencyTree& tree) const noexcept;

    const std::vector<std::shared_ptr<const TreeNode>>& nodes() const noexcept { return nodes_; }
    std::int64_t start() const noexcept { return start_; }
    std::int64_t step() const noexcept { return step_; }
    std::uint64_t length() const noexcept { return length_; }

private:
    std::vector<std::shared_ptr<const TreeNode>> nodes_;
    std::int64_t start_ = 0;
    std::int64_t step_ = 1;
    std::uint64_t length_ = 0;
};

// ---------------------------------------------------------------------------
// Input records

// One word (regular, or empty when empty_index is set).
struct WordInput {
    std::int32_t id = 0;
    std::optional<std::int32_t> empty_index;
    std::string text;
    std::optional<std::string> lemma;
    std::optional<std::string> upos;
    std::optional<std::string> xpos;
    std::optional<std::string> feats;
    std::optional<std::int32_t> head;
    std::optional<std::string> deprel;
    std::optional<std::string> deps;
    std::optional<std::string> misc;
    std::optional<std::uint32_t> start_char;
    std::optional<std::uint32_t> end_char;
    std::optional<bool> manual_expansion;
    std::vector<std::string> morphemes;
};

struct TokenInput {
    std::int32_t id_start = 0;
    std::int32_t id_end = 0;
    std::string text;
    std::optional<std::string> misc;
    std::optional<std::string> ner;
    std::vector<std::string> multi_ner;
    std::optional<std::uint32_t> start_char;
    std::optional<std::uint32_t> end_char;
    std::optional<bool> manual_expansion;
    std::string spaces_before;
    std::string spaces_after;
    std::vector<WordInput> words;
};

struct SentenceInput {
    std::vector<TokenInput> tokens;
    std::vector<WordInput> empty_words;
    std::optional<std::string> text;
    std::optional<std::string> sent_id;
    std::optional<std::string> speaker;
    std::optional<std::string> doc_id;
    std::optional<std::int32_t> sentiment;
    std::vector<std::string> comments;
};

// ---------------------------------------------------------------------------
// Column store

// All annotation of one document: one table per kind of unit, one column per
// field, indexed by 32-bit rows. String columns hold ids of `pool`; offset
// columns count code points of `text`. Prefix columns have one entry more than
// there are sentences: the units of sentence s are rows [prefix[s], prefix[s+1]).
class DocumentStorage {
public:
    struct SentenceTable {
        std::vector<std::uint32_t> token_prefix{0};
        std::vector<std::uint32_t> word_prefix{0};  // regular words only
        std::vector<std::vector<std::uint32_t>> empty_word_rows;  // in order of addition
        std::vector<std::uint32_t> span_prefix{0};
        std::vector<std::uint32_t> text;
        std::vector<std::uint32_t> sent_id;
        std::vector<std::uint32_t> speaker;
        std::vector<std::uint32_t> doc_id;
        std::vector<std::int32_t> sentiment;
        std::vector<std::vector<std::uint32_t>> comments;
        std::vector<std::shared_ptr<const TreeNode>> constituency;

        std::size_t size() const noexcept { return text.size(); }
    };

    struct TokenTable {
        std::vector<std::uint32_t> sentence;
        std::vector<std::int32_t> id_start;
        std::vector<std::int32_t> id_end;
        std::vector<std::uint32_t> first_word;
        std::vector<std::uint32_t> word_end;
        std::vector<std::uint32_t> text;
        std::vector<std::uint32_t> misc;
        std::vector<std::uint32_t> ner;
        std::vector<std::vector<std::uint32_t>> multi_ner;
        std::vector<std::uint32_t> start_char;
        std::vector<std::uint32_t> end_char;
        std::vector<std::int8_t> manual_expansion;
        std::vector<std::uint32_t> spaces_before;
        std::vector<std::uint32_t> spaces_after;

        std::size_t size() const noexcept { return text.size(); }
    };

    // Regular words first (sentence and token order), then the empty words of
    // the input, then generated empty words (from reset_point on).
    struct WordTable {
        std::vector<std::uint32_t> sentence;
        std::vector<std::uint32_t> token;  // no_row for an empty word
        std::vector<std::int32_t> id;
        std::vector<std::int32_t> empty_index;  // absent_int32 for a regular word
        std::vector<std::uint32_t> text;
        std::vector<std::uint32_t> lemma;
        std::vector<std::uint32_t> upos;
        std::vector<std::uint32_t> xpos;
        std::vector<std::uint32_t> feats;
        std::vector<std::int32_t> head;
        std::vector<std::uint32_t> deprel;
        std::vector<std::uint32_t> deps;
        std::vector<std::uint32_t> misc;
        std::vector<std::uint32_t> start_char;
        std::vector<std::uint32_t> end_char;
        std::vector<std::int8_t> manual_expansion;
        std::vector<std::vector<std::uint32_t>> morphemes;
        std::vector<std::vector<CorefAttachment>> coref;

        std::size_t size() const noexcept { return text.size(); }
    };

    struct SpanTable {
        std::vector<std::uint32_t> sentence;
        std::vector<std::uint32_t> first_token;
        std::vector<std::uint32_t> token_end;
        std::vector<std::uint32_t> first_word;
        std::vector<std::uint32_t> word_end;
        std::vector<std::uint32_t> text;
        std::vector<std::uint32_t> type;
        std::vector<std::uint32_t> start_char;
        std::vector<std::uint32_t> end_char;

        std::size_t size() const noexcept { return text.size(); }
    };

    // Validates the text; no sentences, no language.
    explicit DocumentStorage(std::string text);

    // Fills the tables from the records; only on a storage without sentences
    // (a failure leaves it partly filled, so the storage is then discarded).
    void build(const std::vector<SentenceInput>& sentences);
    // New tables over the same text, keeping the language; all or nothing.
    void replace(std::vector<SentenceInput> sentences);
    // Appends an empty word to a sentence and returns its word row; every check
    // comes before any column changes, so a refused word leaves the storage as it was.
    std::uint32_t add_empty_word(std::uint32_t sentence, WordInput word);
    // Drops every word row from reset_point on.
    void reset_generated_empty_words();
    // Recomputes the entity spans from the tokens' ner tags.
    void rebuild_entities();
    // Replaces all chains and attachments; validates everything before changing
    // anything, so a failure leaves the old chains.
    void set_coref(const std::vector<CorefChain>& chains);

    Utf8Text text;
    StringPool pool;
    std::uint32_t language = absent_id;
    SentenceTable sentences;
    TokenTable tokens;
    WordTable words;
    SpanTable spans;
    std::vector<std::shared_ptr<const CorefChain>> coref_chains;
    std::uint64_t regular_word_count = 0;
    std::uint64_t reset_point = 0;
};

class Sentence;
class Token;
class Word;
class Span;
class SentenceSequence;
class TokenSequence;
class WordSequence;
class SpanSequence;

// A cheap handle on a shared storage. Even a const Document lets its holder
// change the annotation.
class Document {
public:
    explicit Document(std::string text);
    Document(std::string text, std::vector<SentenceInput> sentences);
    // A null pointer throws std::invalid_argument "a document storage pointer cannot be null".
    explicit Document(std::shared_ptr<DocumentStorage> storage);

    const std::string& text() const noexcept { return storage_->text.bytes(); }
    std::size_t codepoint_count() const noexcept { return storage_->text.codepoint_count(); }
    std::uint64_t byte_offset(std::size_t index) const { return storage_->text.byte_offset(index); }
    std::optional<std::string> lang() const;
    void set_lang(const std::optional<std::string>& lang) const;
    std::size_t num_tokens() const noexcept { return storage_->tokens.size(); }
    std::size_t num_words() const noexcept { return static_cast<std::size_t>(storage_->regular_word_count); }
    const std::vector<std::shared_ptr<const CorefChain>>& coref() const noexcept { return storage_->coref_chains; }
    void set_coref(const std::vector<CorefChain>& chains) const { storage_->set_coref(chains); }
    void rebuild_entities() const { storage_->rebuild_entities(); }
    const std::shared_ptr<DocumentStorage>& storage() const noexcept { return storage_; }
    bool same_storage(const Document& other) const noexcept { return storage_ == other.storage_; }

    SentenceSequence sentences() const;
    TokenSequence tokens() const;
    WordSequence words() const;  // regular words only
    SpanSequence ents() const;

    std::string to_conll() const;

private:
    std::shared_ptr<DocumentStorage> storage_;
};

// ---------------------------------------------------------------------------
// Views. Each checks its row when made; a view made before the storage lost
// rows (replace, reset_generated_empty_words) throws its constructor's
// std::out_of_range message from every accessor once its row is gone.

class Sentence {
public:
    // std::out_of_range "invalid sentence view".
    Sentence(std::shared_ptr<DocumentStorage> storage, std::uint32_t row);

    std::uint32_t index() const noexcept { return row_; }
    const std::shared_ptr<DocumentStorage>& storage() const noexcept { return storage_; }
    bool same_view(const Sentence& other) const noexcept { return storage_ == other.storage_ && row_ == other.row_; }
    Document doc() const;

    std::string text() const;  // empty when the sentence has none
    std::optional<std::string> sent_id() const;
    std::optional<std::string> speaker() const;
    std::optional<std::string> doc_id() const;
    std::optional<std::int32_t> sentiment() const;
    std::vector<std::string> comments() const;
    std::optional<ConstituencyTree> constituency() const;

    void set_sentiment(std::optional<int> sentiment) const;
    void set_constituency(const std::optional<ConstituencyTree>& tree) const;

    TokenSequence tokens() const;
    WordSequence words() const;  // regular words only
    SpanSequence ents() const;
    WordSequence empty_words() const;  // in order of addition
    WordSequence all_words() const;    // regular and empty words in word order

    std::string to_conll() const;

private:
    void check() const;

    std::shared_ptr<DocumentStorage> storage_;
    std::uint32_t row_;
};

class Token {
public:
    // std::out_of_range "invalid token view".
    Token(std::shared_ptr<DocumentStorage> storage, std::uint32_t row);

    std::uint32_t index() const noexcept { return row_; }
    const std::shared_ptr<DocumentStorage>& storage() const noexcept { return storage_; }
    bool same_view(const Token& other) const noexcept { return storage_ == other.storage_ && row_ == other.row_; }
    Sentence sent() const;

    std::pair<std::int32_t, std::int32_t> id_range() const;
    std::string text() const;
    std::optional<std::string> misc() const;
    std::optional<std::string> ner() const;
    std::vector<std::string> multi_ner() const;
    std::optional<std::uint32_t> start_char() const;
    std::optional<std::uint32_t> end_char() const;
    std::optional<bool> manual_expansion() const;
    std::string spaces_before() const;
    std::string spaces_after() const;
    // Two or more words (the CoNLL-U writer goes by the id range instead).
    bool is_mwt() const;
    WordSequence words() const;

    void set_text(std::string text) const;
    void set_misc(const std::optional<std::string>& misc) const;
    // Leaves the entity spans alone until Document::rebuild_entities.
    void set_ner(const std::optional<std::string>& ner) const;
    void set_multi_ner(const std::vector<std::string>& tags) const;
    void set_manual_expansion(std::optional<bool> value) const;
    void set_spaces_before(std::string spaces) const;
    void set_spaces_after(std::string spaces) const;

private:
    void check() const;

    std::shared_ptr<DocumentStorage> storage_;
    std::uint32_t row_;
};

// A regular or empty word, or with row no_row the synthetic ROOT word (id 0,
// text "ROOT", immutable) of the sentence `sentence_row`.
class Word {
public:
    // std::out_of_range "invalid word view".
    Word(std::shared_ptr<DocumentStorage> storage, std::uint32_t row, std::uint32_t sentence_row = no_row);

    std::uint32_t index() const noexcept { return row_; }
    std::uint32_t sentence_row() const noexcept { return sentence_row_; }
    const std::shared_ptr<DocumentStorage>& storage() const noexcept { return storage_; }
    bool same_view(const Word& other) const noexcept {
        return storage_ == other.storage_ && row_ == other.row_ && sentence_row_ == other.sentence_row_;
    }
    Sentence sent() const;

    bool is_root() const noexcept { return row_ == no_row; }
    std::int32_t id() const;
    std::optional<std::int32_t> empty_index() const;
    std::string text() const;
    std::optional<std::string> lemma() const;
    std::optional<std::string> upos() const;
    std::optional<std::string> xpos() const;
    std::optional<std::string> feats() const;
    std::optional<std::int32_t> head() const;
    std::optional<std::string> deprel() const;
    std::optional<std::string> deps() const;
    std::optional<std::string> misc() const;
    std::optional<std::uint32_t> start_char() const;
    std::optional<std::uint32_t> end_char() const;
    std::optional<bool> manual_expansion() const;
    std::vector<std::string> morphemes() const;
    std::optional<Token> parent() const;  // no value for empty words and ROOT
    std::vector<CorefAttachment> coref_chains() const;

    // Each throws std::logic_error "the synthetic ROOT word is immutable" on ROOT.
    void set_text(std::string text) const;
    void set_lemma(const std::optional<std::string>& lemma) const;
    void set_upos(const std::optional<std::string>& upos) const;
    void set_xpos(const std::optional<std::string>& xpos) const;
    void set_feats(const std::optional<std::string>& feats) const;
    void set_deprel(const std::optional<std::string>& deprel) const;
    void set_deps(const std::optional<std::string>& deps) const;
    void set_misc(const std::optional<std::string>& misc) const;
    void set_head(std::optional<int> head) const;
    void set_morphemes(const std::vector<std::string>& morphemes) const;

private:
    void check() const;
    void check_writable() const;
    std::optional<std::string> optional_field(const std::vector<std::uint32_t>& column) const;
    void set_optional_field(std::vector<std::uint32_t>& column, const std::optional<std::string>& value) const;

    std::shared_ptr<DocumentStorage> storage_;
    std::uint32_t row_;
    std::uint32_t sentence_row_;
};

class Span {
public:
    // std::out_of_range "invalid span view".
    Span(std::shared_ptr<DocumentStorage> storage, std::uint32_t row);

    std::uint32_t index() const noexcept { return row_; }
    const std::shared_ptr<DocumentStorage>& storage() const noexcept { return storage_; }
    bool same_view(const Span& other) const noexcept { return storage_ == other.storage_ && row_ == other.row_; }
    Sentence sent() const;
    Document doc() const;

    std::string text() const;
    std::string type() const;
    std::optional<std::uint32_t> start_char() const;
    std::optional<std::uint32_t> end_char() const;
    TokenSequence tokens() const;
    WordSequence words() const;

private:
    void check() const;

    std::shared_ptr<DocumentStorage> storage_;
    std::uint32_t row_;
};

// ---------------------------------------------------------------------------
// Lazy sequences of views

// Position i stands for row start + i * step (low 32 bits).
struct SequenceRange {
    std::int64_t start = 0;
    std::int64_t step = 1;
    std::uint64_t length = 0;

    // Negative indices count from the end; outside the range:
    // std::out_of_range "index is outside the sequence".
    std::uint32_t resolve(std::int64_t index) const;
    // Position k of the result is position start + k * step of this range; unchecked.
    SequenceRange slice(std::int64_t start, std::int64_t step, std::uint64_t length) const noexcept;
    SequenceRange reversed() const noexcept;
};

class SentenceSequence {
public:
    SentenceSequence() = default;
    SentenceSequence(std::shared_ptr<DocumentStorage> storage, SequenceRange range);

    std::size_t size() const noexcept { return static_cast<std::size_t>(range_.length); }
    SequenceIterator<SentenceSequence, Sentence> begin() const { return {this, 0}; }
    SequenceIterator<SentenceSequence, Sentence> end() const { return {this, size()}; }
    Sentence at(std::int64_t index) const;
    SentenceSequence slice(std::int64_t start, std::int64_t step, std::uint64_t length) const;
    SentenceSequence reversed() const;
    bool contains(const Sentence& view) const noexcept;
    const std::shared_ptr<DocumentStorage>& storage() const noexcept { return storage_; }
    const SequenceRange& range() const noexcept { return range_; }

private:
    std::shared_ptr<DocumentStorage> storage_;
    SequenceRange range_;
};

class TokenSequence {
public:
    TokenSequence() = default;
    TokenSequence(std::shared_ptr<DocumentStorage> storage, SequenceRange range);

    std::size_t size() const noexcept { return static_cast<std::size_t>(range_.length); }
    SequenceIterator<TokenSequence, Token> begin() const { return {this, 0}; }
    SequenceIterator<TokenSequence, Token> end() const { return {this, size()}; }
    Token at(std::int64_t index) const;
    TokenSequence slice(std::int64_t start, std::int64_t step, std::uint64_t length) const;
    TokenSequence reversed() const;
    bool contains(const Token& view) const noexcept;
    const std::shared_ptr<DocumentStorage>& storage() const noexcept { return storage_; }
    const SequenceRange& range() const noexcept { return range_; }

private:
    std::shared_ptr<DocumentStorage> storage_;
    SequenceRange range_;
};

class SpanSequence {
public:
    SpanSequence() = default;
    SpanSequence(std::shared_ptr<DocumentStorage> storage, SequenceRange range);

    std::size_t size() const noexcept { return static_cast<std::size_t>(range_.length); }
    SequenceIterator<SpanSequence, Span> begin() const { return {this, 0}; }
    SequenceIterator<SpanSequence, Span> end() const { return {this, size()}; }
    Span at(std::int64_t index) const;
    SpanSequence slice(std::int64_t start, std::int64_t step, std::uint64_t length) const;
    SpanSequence reversed() const;
    bool contains(const Span& view) const noexcept;
    const std::shared_ptr<DocumentStorage>& storage() const noexcept { return storage_; }
    const SequenceRange& range() const noexcept { return range_; }

private:
    std::shared_ptr<DocumentStorage> storage_;
    SequenceRange range_;
};

// Word rows directly, or positions of a shared, never changed list of rows.
class WordSequence {
public:
    WordSequence() = default;
    WordSequence(std::shared_ptr<DocumentStorage> storage, SequenceRange range);
    WordSequence(std::shared_ptr<DocumentStorage> storage, SequenceRange range,
                 std::shared_ptr<const std::vector<std::uint32_t>> rows);
    // Over all of `rows`, in that order.
    WordSequence(std::shared_ptr<DocumentStorage> storage, std::vector<std::uint32_t> rows);

    std::size_t size() const noexcept { return static_cast<std::size_t>(range_.length); }
    SequenceIterator<WordSequence, Word> begin() const { return {this, 0}; }
    SequenceIterator<WordSequence, Word> end() const { return {this, size()}; }
    // The word row of a position (through the row list when there is one).
    std::uint32_t resolve(std::int64_t index) const;
    // A word without sentence row: it finds its sentence in the word table.
    Word at(std::int64_t index) const;
    WordSequence slice(std::int64_t start, std::int64_t step, std::uint64_t length) const;
    WordSequence reversed() const;
    bool contains(const Word& view) const noexcept;
    const std::shared_ptr<DocumentStorage>& storage() const noexcept { return storage_; }
    const SequenceRange& range() const noexcept { return range_; }
    const std::shared_ptr<const std::vector<std::uint32_t>>& rows() const noexcept { return rows_; }

private:
    std::shared_ptr<DocumentStorage> storage_;
    SequenceRange range_;
    std::shared_ptr<const std::vector<std::uint32_t>> rows_;
};

// ---------------------------------------------------------------------------
// MISC texts as lists of items: the text between "|" separators, empty items
// dropped. The tokenizer marks a multi-word token with one item, which the
// expander reads and removes; the dictionary form carries token spacing as items.

namespace detail {

// The item on a token that the expander is to split into its words.
inline constexpr std::string_view kMultiWordMark = "MWT=Yes";

std::vector<std::string> split_misc(std::string_view misc);
// The items joined with "|"; none gives no MISC.
std::optional<std::string> join_misc(const std::vector<std::string>& items);
bool has_misc_item(const std::optional<std::string>& misc, std::string_view item);
// The items of `misc` but `item`; none left gives no MISC.
std::optional<std::string> without_misc_item(std::string_view misc, std::string_view item);

}  // namespace detail

}  // namespace quorvel
