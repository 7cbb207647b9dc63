// WordPiece: each word is lower-cased and stripped of accents when asked, cleaned, cut at whitespace,
// punctuation and CJK ideographs, and every piece is matched longest prefix first against the vocabulary.

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document/codepoint_ranges.hpp"
#include "document/unicode.hpp"
#include "document/unicode_classes.hpp"
#include "encoders/codepoint_records.hpp"
#include "encoders/subword_cache.hpp"
#include "encoders/subword_classes.hpp"
#include "encoders/subword_encoding.hpp"
#include "encoders/token_table.hpp"
#include "quorvel/encoders.hpp"

namespace quorvel {

// The vocabulary table holds every token with its id and each token prefix marked kPrefixOnly. A
// match can therefore stop as soon as its candidate begins no token. The cache is mutable so const
// encoding can fill it.
struct WordPieceTokenizer::Impl {
    detail::TokenTable vocabulary;  // tokens and every prefix of them
    std::size_t vocabulary_size = 0;
    bool lowercase = false;
    bool strip_accents = false;
    std::string continuing_subword_prefix;
    // A piece with more code points than this becomes one unknown id without matching.
    std::size_t max_input_characters_per_word = 0;
    std::int64_t unknown_id = 0;
    std::int64_t cls_id = 0;
    std::int64_t sep_id = 0;
    mutable detail::SubwordCache cache;

    explicit Impl(std::size_t size) : vocabulary(size), vocabulary_size(size) {}

    // The cached entry point: appends the word's ids (never none) to `out`.
    void encode_word_into(const std::string& word, std::vector<std::int64_t>& out) const;
};

namespace {

// CJK ideograph blocks that are cut into pieces of their own, sorted.
constexpr detail::CodepointRange kCjkRanges[] = {
    {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xF900, 0xFAFF}, {0x20000, 0x2A6DF}, {0x2A700, 0x2CEAF}, {0x2F800, 0x2FA1F},
};

// Binary search of the accent fold table by code point; lower_bound needs the table sorted
// ascending. Code points below its first entry return null without searching.
const detail::AccentFold* find_accent_fold(std::uint32_t c) {
    if (c < detail::accent_folds[0].codepoint) return nullptr;
    const auto* end = std::end(detail::accent_folds);
    const auto* it = std::lower_bound(std::begin(detail::accent_folds), end, c,
                                      [](const detail::AccentFold& fold, std::uint32_t value) {
                                          return fold.codepoint < value;
                                      });
    return it != end && it->codepoint == c ? it : nullptr;
}

// Cuts one cleaned word into pieces and matches each as soon as it ends.
class PieceMatcher {
public:
    // cuts_ starts with 0 so that cuts_[k] is the byte offset after the piece's first k code
    // points.
    PieceMatcher(const WordPieceTokenizer::Impl& impl, std::vector<std::int64_t>& out) : impl_(impl), out_(out) {
        cuts_.push_back(0);
    }

    // NUL, U+FFFD and characters of the "other" class are dropped, except tab, LF and CR, which go
    // on to the whitespace test. Whitespace ends a piece, while a punctuation mark or CJK
    // ideograph becomes a piece by itself: "a,b" gives "a", "," and "b". The 0x3400 test skips the
    // range search below the first CJK block.
    void add(std::uint32_t c) {
        if (c == 0 || c == 0xFFFD) return;
        if (c != 0x09 && c != 0x0A && c != 0x0D && detail::is_subword_other(c)) return;
        if (detail::is_subword_whitespace(c)) {
            finish_piece();
        } else if (detail::is_subword_punctuation(c) || (c >= 0x3400 && detail::in_ranges(kCjkRanges, c))) {
            finish_piece();
            append(c);
            finish_piece();
        } else {
            append(c);
        }
    }

    // Empty pieces add nothing, so runs of whitespace or back-to-back separators produce no ids.
    // The reset keeps only the leading 0 cut.
    void finish_piece() {
        if (piece_.empty()) return;
        match();
        piece_.clear();
        cuts_.resize(1);
    }

private:
    void append(std::uint32_t c) {
        detail::append_utf8(c, piece_);
        cuts_.push_back(piece_.size());
    }

    // Greedy longest match: from each start the longest vocabulary entry wins. The walk extends the
    // candidate one code point at a time and stops once no token starts with it, which finds the same
    // entry as trying the longest candidate first.
    void match() {
        // n counts code points, not bytes, because cuts_ holds one entry per code point after the
        // leading 0.
        const std::size_t n = cuts_.size() - 1;
        if (n > impl_.max_input_characters_per_word) {
            out_.push_back(impl_.unknown_id);
            return;
        }
        // Where this piece's ids begin, so a failed match can drop them all.
        const std::size_t first_id = out_.size();
        const std::string& prefix = impl_.continuing_subword_prefix;
        std::size_t start = 0;
        while (start < n) {
            std::string_view base = piece_;
            std::size_t lead = 0;  // bytes before the piece's code point `start` in `base`
            // After the first token, candidates carry the continuing prefix, and lead counts its
            // bytes so that lengths below stay measured from the prefix start. With prefix "##"
            // and "playing" after "play" is matched, the lookups are "##i", "##in" and "##ing".
            if (start > 0) {
                candidate_.assign(prefix);
                candidate_.append(piece_, cuts_[start], std::string::npos);
                base = candidate_;
                lead = prefix.size();
            }
            std::size_t best_end = 0;
            std::int64_t best_id = 0;
            for (std::size_t end = start + 1; end <= n; ++end) {
                const std::int64_t* id = impl_.vocabulary.find(base.substr(0, lead + cuts_[end] - cuts_[start]));
                // No token begins with this candidate, so no longer one can match either.
                if (id == nullptr) break;
                if (*id != detail::TokenTable::kPrefixOnly) {
                    best_end = end;
                    best_id = *id;
                }
            }
            // No token starts here: the whole piece becomes a single unknown id and its earlier
            // matches are discarded.
            if (best_end == 0) {
                out_.resize(first_id);
                out_.push_back(impl_.unknown_id);
                return;
            }
            out_.push_back(best_id);
            start = best_end;
        }
    }

    const WordPieceTokenizer::Impl& impl_;
    std::vector<std::int64_t>& out_;
    std::string piece_;
    std::vector<std::size_t> cuts_;  // byte offset after each code point of the piece, after a leading 0
    std::string candidate_;
};

// Lowercases if asked, decodes code points with WordPieceError as the decode error type, and
// replaces a foldable code point by its fold's code points. Every resulting code point goes
// through the matcher, and the final finish_piece matches the last piece.
std::vector<std::int64_t> encode_word_uncached(const WordPieceTokenizer::Impl& impl, std::string_view word) {
    std::string lowered;
    std::string_view text = word;
    if (impl.lowercase) {
        // All-ASCII text only needs A–Z changed; any byte at or above 0x80 sends the word through
        // unicode_lower instead.
        const bool ascii = std::all_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (ascii) {
            lowered.assign(word);
            for (char& c : lowered) {
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
        } else {
            lowered = detail::unicode_lower(word);
        }
        text = lowered;
    }
    std::vector<std::int64_t> ids;
    PieceMatcher matcher(impl, ids);
    std::size_t p = 0;
    while (p < text.size()) {
        std::uint32_t c = 0;
        p += detail::decode_codepoint_at<WordPieceError>(text, p, c);
        // ASCII is never folded, so the table search is skipped for it.
        if (impl.strip_accents && c >= 0x80) {
            if (const detail::AccentFold* fold = find_accent_fold(c)) {
                // Folded code points go through add like any other, so they are cleaned and cut
                // too.
                for (std::uint32_t k = 0; k < fold->count; ++k) matcher.add(fold->replacement[k]);
                continue;
            }
        }
        matcher.add(c);
    }
    matcher.finish_piece();
    return ids;
}

}  // namespace

// Each distinct word text is encoded once; later calls append the cached ids.
void WordPieceTokenizer::Impl::encode_word_into(const std::string& word, std::vector<std::int64_t>& out) const {
    cache.ids_into(word, out, [this](std::string_view key) {
        std::vector<std::int64_t> ids = encode_word_uncached(*this, key);
        // A word that cleans to nothing still gives a subword: that of "-" (or the unknown id).
        if (ids.empty()) ids = encode_word_uncached(*this, "-");
        return ids;
    });
}

// Ids are vocabulary positions. All tokens go in before any prefix, so the duplicate check at
// insert compares only real tokens.
WordPieceTokenizer::WordPieceTokenizer(std::vector<std::string> vocabulary, bool lowercase, bool strip_accents,
                                       std::string unknown_token, std::string cls_token, std::string sep_token,
                                       std::string continuing_subword_prefix,
                                       std::size_t max_input_characters_per_word) {
    if (vocabulary.empty()) throw WordPieceError("WordPiece vocabulary cannot be empty");
    if (max_input_characters_per_word == 0) throw WordPieceError("max_input_characters_per_word must be positive");
    auto impl = std::make_unique<Impl>(vocabulary.size());
    for (std::size_t id = 0; id < vocabulary.size(); ++id) {
        if (!impl->vocabulary.insert(vocabulary[id], static_cast<std::int64_t>(id)))
            throw WordPieceError("WordPiece vocabulary contains duplicate token: " + vocabulary[id]);
    }
    for (const std::string& token : vocabulary) impl->vocabulary.insert_prefixes(token);
    // A negative id from token_id means the token is not in the table as a token.
    const auto required = [&](const std::string& token) {
        const std::int64_t id = impl->vocabulary.token_id(token);
        if (id < 0) throw WordPieceError("WordPiece vocabulary is missing required token: " + token);
        return id;
    };
    impl->unknown_id = required(unknown_token);
    impl->cls_id = required(cls_token);
    impl->sep_id = required(sep_token);
    impl->lowercase = lowercase;
    impl->strip_accents = strip_accents;
    impl->continuing_subword_prefix = std::move(continuing_subword_prefix);
    impl->max_input_characters_per_word = max_input_characters_per_word;
    // impl_ is set only after every check has passed.
    impl_ = std::move(impl);
}

WordPieceTokenizer::WordPieceTokenizer(WordPieceTokenizer&& other) noexcept = default;
WordPieceTokenizer& WordPieceTokenizer::operator=(WordPieceTokenizer&& other) noexcept = default;
WordPieceTokenizer::~WordPieceTokenizer() = default;

// Special and per-word handling is left to encode_words; this supplies the CLS and SEP ids and the
// cached per-word encoder.
WordPieceEncoding WordPieceTokenizer::encode(const std::vector<std::string>& words, bool add_special_tokens) const {
    return detail::encode_words(words, add_special_tokens, impl_->cls_id, impl_->sep_id,
                                [this](const std::string& word, std::vector<std::int64_t>& out) {
                                    impl_->encode_word_into(word, out);
                                });
}

std::size_t WordPieceTokenizer::vocabulary_size() const { return impl_->vocabulary_size; }

std::size_t WordPieceTokenizer::cache_size() const { return impl_->cache.size(); }

bool WordPieceTokenizer::highway_enabled() { return true; }

}  // namespace quorvel
