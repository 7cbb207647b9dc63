// XLM-R unigram: the text is normalised through its character map, cut at whitespace, and each run,
// behind the word-start marker, is split into the pieces of highest total score (Viterbi).

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "encoders/codepoint_records.hpp"
#include "encoders/precompiled_charsmap.hpp"
#include "encoders/subword_cache.hpp"
#include "encoders/subword_classes.hpp"
#include "encoders/subword_encoding.hpp"
#include "encoders/token_table.hpp"
#include "quorvel/encoders.hpp"

namespace quorvel {

namespace {

constexpr std::string_view kWordStart = "\xE2\x96\x81";  // U+2581

}  // namespace

// pieces and scores share the id as index. The table maps each piece to its first id and marks
// prefixes kPrefixOnly. max_piece_bytes bounds how far a candidate is grown.
struct XLMRobertaTokenizer::Impl {
    std::vector<std::string> pieces;
    std::vector<float> scores;
    detail::TokenTable vocabulary;  // pieces (first position of a repeated one) and their prefixes
    detail::PrecompiledCharsmap charsmap;
    std::size_t max_piece_bytes = 0;
    std::int64_t unknown_id = 0;
    std::int64_t cls_id = 0;
    std::int64_t sep_id = 0;
    mutable detail::SubwordCache cache;

    Impl(std::vector<std::string> pieces_in, std::vector<float> scores_in, detail::TokenTable table,
         const std::vector<std::uint8_t>& map)
        : pieces(std::move(pieces_in)), scores(std::move(scores_in)), vocabulary(std::move(table)), charsmap(map) {}

    std::string normalize(std::string_view text) const { return charsmap.normalize(text); }
    void segment(std::string_view piece, std::vector<std::int64_t>& out) const;
    std::vector<std::int64_t> uncached(std::string_view text) const;
    // The cached entry point: appends the text's ids to `out`.
    void tokenize_into(const std::string& text, std::vector<std::int64_t>& out) const {
        cache.ids_into(text, out, [this](std::string_view key) { return uncached(key); });
    }
};

// Viterbi over code point boundaries: best[k] is the highest total score over splits of the first
// k code points, and back/ids record the last piece of that split. Example: "▁ab" with "▁a" (−1),
// "b" (−2) and "▁ab" (−4) gives best[2] = −1 and best[3] = max(−4, −1−2) = −3, so the result is
// "▁a", "b".
void XLMRobertaTokenizer::Impl::segment(std::string_view piece, std::vector<std::int64_t>& out) const {
    std::vector<std::size_t> cuts{0};  // byte offset of every code point boundary
    // A byte begins a code point unless its top two bits are 10.
    for (std::size_t p = 1; p <= piece.size(); ++p) {
        if (p == piece.size() || (static_cast<unsigned char>(piece[p]) & 0xC0) != 0x80) cuts.push_back(p);
    }
    const std::size_t n = cuts.size() - 1;
    std::vector<float> best(n + 1, -std::numeric_limits<float>::infinity());
    std::vector<std::size_t> back(n + 1, 0);
    std::vector<std::int64_t> ids(n + 1, 0);
    best[0] = 0.0f;
    const auto relax = [&](std::size_t k, std::size_t j, std::int64_t id) {
        const float total = best[j] + scores[static_cast<std::size_t>(id)];
        if (best[k] < total) {
            best[k] = total;
            back[k] = j;
            ids[k] = id;
        }
    };
    for (std::size_t j = 0; j < n; ++j) {
        // Positions no split reaches cannot start a piece.
        if (!std::isfinite(best[j])) continue;
        bool piece_starts = false;
        for (std::size_t k = j + 1; k <= n; ++k) {
            const std::size_t length = cuts[k] - cuts[j];
            // Longer than any piece, so nothing from here on can match.
            if (length > max_piece_bytes) break;
            const std::int64_t* id = vocabulary.find(piece.substr(cuts[j], length));
            if (id == nullptr) break;  // no piece starts with this substring, nor with a longer one
            if (*id == detail::TokenTable::kPrefixOnly) continue;
            piece_starts = true;
            relax(k, j, *id);
        }
        // When no piece starts at j, one code point becomes unknown_id with unknown's score, so
        // later positions stay reachable.
        if (!piece_starts) relax(j + 1, j, unknown_id);
    }
    // Pieces exist but none reach the end: the whole run becomes one unknown id.
    if (!std::isfinite(best[n])) {
        out.push_back(unknown_id);
        return;
    }
    const std::size_t first = out.size();
    // The walk back yields pieces last first; only the part appended here is reversed, so earlier
    // ids in `out` stay as they were.
    for (std::size_t k = n; k > 0; k = back[k]) out.push_back(ids[k]);
    std::reverse(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
}

// Normalizes the whole text, then segments each whitespace-free run with the word-start marker in
// front. Whitespace gives no ids, so empty or all-space text gives none.
std::vector<std::int64_t> XLMRobertaTokenizer::Impl::uncached(std::string_view text) const {
    const std::string normalized = normalize(text);
    const std::vector<detail::CodepointRecord> records = detail::decode_codepoints(normalized);
    std::vector<std::int64_t> ids;
    std::string piece;
    std::size_t i = 0;
    while (i < records.size()) {
        if (detail::is_subword_whitespace(records[i].codepoint)) {
            ++i;
            continue;
        }
        const std::size_t start = records[i].start;
        while (i < records.size() && !detail::is_subword_whitespace(records[i].codepoint)) ++i;
        piece.assign(kWordStart);
        // The run's bytes end at its last code point's end; i − 1 is in range because the run
        // holds at least one code point.
        piece.append(normalized, start, records[i - 1].end - start);
        segment(piece, ids);
    }
    return ids;
}

// Checks the sizes and the unknown id, builds the table with first ids, and requires CLS and SEP.
// Prefixes are added only after the Impl exists, so token_id above sees only real pieces.
XLMRobertaTokenizer::XLMRobertaTokenizer(std::vector<std::string> vocabulary, std::vector<float> scores,
                                         std::vector<std::uint8_t> precompiled_charsmap, std::int64_t unknown_id,
                                         std::string cls_token, std::string sep_token) {
    if (vocabulary.empty() || vocabulary.size() != scores.size())
        throw SubwordError("XLM-R vocabulary and score arrays must be nonempty and equal");
    if (unknown_id < 0 || static_cast<std::uint64_t>(unknown_id) >= vocabulary.size())
        throw SubwordError("XLM-R unknown id is out of range");
    // The character map is checked last, when the Impl takes its bytes apart.
    std::vector<std::string> pieces = std::move(vocabulary);
    detail::TokenTable table(pieces.size());
    std::size_t max_piece_bytes = 0;
    for (std::size_t id = 0; id < pieces.size(); ++id) {
        table.insert(pieces[id], static_cast<std::int64_t>(id));  // a repeated piece keeps its first id
        max_piece_bytes = std::max(max_piece_bytes, pieces[id].size());
    }
    const auto required = [&](const std::string& token) {
        const std::int64_t id = table.token_id(token);
        if (id < 0) throw SubwordError("XLM-R vocabulary is missing token: " + token);
        return id;
    };
    const std::int64_t cls_id = required(cls_token);
    const std::int64_t sep_id = required(sep_token);
    // The character map's bytes are parsed here and may throw, after the vocabulary checks have
    // passed.
    auto impl = std::make_unique<Impl>(std::move(pieces), std::move(scores), std::move(table), precompiled_charsmap);
    for (const std::string& piece : impl->pieces) impl->vocabulary.insert_prefixes(piece);
    impl->max_piece_bytes = max_piece_bytes;
    impl->unknown_id = unknown_id;
    impl->cls_id = cls_id;
    impl->sep_id = sep_id;
    impl_ = std::move(impl);
}

XLMRobertaTokenizer::XLMRobertaTokenizer(XLMRobertaTokenizer&& other) noexcept = default;
XLMRobertaTokenizer& XLMRobertaTokenizer::operator=(XLMRobertaTokenizer&& other) noexcept = default;
XLMRobertaTokenizer::~XLMRobertaTokenizer() = default;

// The whole text with no special ids, through the same cache as encode.
std::vector<std::int64_t> XLMRobertaTokenizer::tokenize(const std::string& text) const {
    std::vector<std::int64_t> ids;
    impl_->tokenize_into(text, ids);
    return ids;
}

// Each word is tokenized on its own, so each gets its own word-start marker.
WordPieceEncoding XLMRobertaTokenizer::encode(const std::vector<std::string>& words, bool add_special_tokens) const {
    return detail::encode_words(words, add_special_tokens, impl_->cls_id, impl_->sep_id,
                                [this](const std::string& word, std::vector<std::int64_t>& out) {
                                    impl_->tokenize_into(word, out);
                                });
}

std::size_t XLMRobertaTokenizer::vocabulary_size() const { return impl_->pieces.size(); }

std::size_t XLMRobertaTokenizer::cache_size() const { return impl_->cache.size(); }

bool XLMRobertaTokenizer::highway_enabled() { return true; }

}  // namespace quorvel
