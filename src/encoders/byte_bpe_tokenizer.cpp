// Byte-level BPE: pre-tokens by character class, one symbol per byte, then the ranked merges, the lowest
// rank first and all its non-overlapping occurrences in one pass.

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document/unicode.hpp"
#include "encoders/byte_level_pretokens.hpp"
#include "encoders/codepoint_records.hpp"
#include "encoders/merge_table.hpp"
#include "encoders/subword_cache.hpp"
#include "encoders/subword_classes.hpp"
#include "encoders/subword_encoding.hpp"
#include "encoders/token_table.hpp"
#include "quorvel/encoders.hpp"

namespace quorvel {

// Holds what the constructor checked and built; every tokenize call goes through the cache, and a
// text the cache lacks runs uncached, which pre-tokenizes the text and merges each piece.
struct ByteBPETokenizer::Impl {
    detail::TokenTable vocabulary;
    detail::MergeTable merges;
    // The vocabulary id of each byte's symbol, filled for all 256 bytes by the constructor, so
    // merge can index it with any byte of the text.
    std::int64_t byte_ids[256] = {};
    std::size_t vocabulary_size = 0;
    bool add_prefix_space = false;
    std::int64_t unknown_id = 0;
    std::int64_t cls_id = 0;
    std::int64_t sep_id = 0;
    // Mutable so that the const tokenize calls can fill it.
    mutable detail::SubwordCache cache;

    // Both tables are sized from their counts before anything is inserted.
    Impl(std::size_t size, std::size_t merge_count) : vocabulary(size), merges(merge_count), vocabulary_size(size) {}

    // The cached entry point: appends the text's ids to `out`.
    void tokenize_into(const std::string& text, std::vector<std::int64_t>& out) const {
        cache.ids_into(text, out, [this](std::string_view key) { return uncached(key); });
    }
    std::vector<std::int64_t> uncached(std::string_view text) const;
    void merge(std::string_view bytes, std::vector<std::int64_t>& out) const;
};

namespace {

// Marks a pair with no merge; as the largest value it loses every std::min against a real rank.
constexpr std::uint32_t kNoRank = std::numeric_limits<std::uint32_t>::max();

// The code point that stands for byte b in the vocabulary: printable Latin-1 bytes stand for themselves,
// the other 68 bytes for U+0100 onwards, in byte order.
std::uint32_t byte_symbol(unsigned b) {
    const auto printable = [](unsigned x) { return (x >= 0x21 && x <= 0x7E) || (x >= 0xA1 && x <= 0xAC) || x >= 0xAE; };
    if (printable(b)) return b;
    // Counts the non-printable bytes below b: for the space byte 0x20, all 32 bytes 0x00 to 0x1F
    // count, so it maps to U+0120, and byte 0 maps to U+0100.
    std::uint32_t shifted = 0;
    for (unsigned x = 0; x < b; ++x) {
        if (!printable(x)) ++shifted;
    }
    return 0x100 + shifted;
}

}  // namespace

// Starts from one symbol per byte and repeats whole passes until no adjacent pair has a rank; each
// pass recomputes every pair's rank, because merged symbols form new pairs with their neighbours.
void ByteBPETokenizer::Impl::merge(std::string_view bytes, std::vector<std::int64_t>& out) const {
    std::vector<std::int64_t> symbols;
    symbols.reserve(bytes.size());
    for (char byte : bytes) symbols.push_back(byte_ids[static_cast<unsigned char>(byte)]);
    std::vector<std::uint32_t> ranks;  // ranks[i]: the rank of the pair (symbols[i], symbols[i + 1])
    std::vector<std::int64_t> merged_ids;
    while (symbols.size() >= 2) {
        ranks.resize(symbols.size() - 1);
        merged_ids.resize(ranks.size());
        std::uint32_t best = kNoRank;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            const detail::MergeTable::Merge* found = merges.find(detail::MergeTable::key(symbols[i], symbols[i + 1]));
            ranks[i] = found == nullptr ? kNoRank : found->rank;
            if (found != nullptr) merged_ids[i] = found->id;
            best = std::min(best, ranks[i]);
        }
        // No adjacent pair merges, so the remaining symbols are the output.
        if (best == kNoRank) break;
        // A rank names one pair, so every position of that rank is an occurrence of it.
        std::size_t write = 0;
        // Left to right, a matched pair is replaced and both its symbols are skipped, so
        // occurrences never overlap: for bytes "aaa" with (a, a) as the best rank, the pass gives
        // [aa, a].
        for (std::size_t i = 0; i < symbols.size();) {
            if (i + 1 < symbols.size() && ranks[i] == best) {
                symbols[write++] = merged_ids[i];
                i += 2;
            } else {
                symbols[write++] = symbols[i++];
            }
        }
        symbols.resize(write);
    }
    out.insert(out.end(), symbols.begin(), symbols.end());
}

std::vector<std::int64_t> ByteBPETokenizer::Impl::uncached(std::string_view text) const {
    std::string prefixed;
    std::string_view working = text;
    // An empty text is left as it is, since it has no first code point to test.
    if (add_prefix_space && !text.empty()) {
        // Validated here, so an error offset counts the bytes of the text as given.
        const std::vector<detail::CodepointRecord> records = detail::decode_codepoints(text);
        // A text that starts with whitespace keeps its form; any other text gets a space in front,
        // so its first word pre-tokenizes like a word after a space.
        if (!detail::is_subword_whitespace(records.front().codepoint)) {
            prefixed.reserve(text.size() + 1);
            prefixed.push_back(' ');
            prefixed.append(text);
            working = prefixed;
        }
    }
    std::vector<std::int64_t> ids;
    ids.reserve(working.size());
    for (const auto& [start, end] : detail::byte_level_pretokens(working)) merge(working.substr(start, end - start), ids);
    return ids;
}

// Ids are positions in `vocabulary`. Every special token, the symbol of each of the 256 bytes, and
// each merge's two parts and their concatenation must be tokens, or SubwordError names the missing
// one.
ByteBPETokenizer::ByteBPETokenizer(std::vector<std::string> vocabulary,
                                   std::vector<std::pair<std::string, std::string>> merges, std::string unknown_token,
                                   std::string cls_token, std::string sep_token, bool add_prefix_space) {
    if (vocabulary.empty()) throw SubwordError("byte-level BPE vocabulary cannot be empty");
    // Built in a local and moved into impl_ only after every check, so any throw frees it before
    // impl_ is set.
    auto impl = std::make_unique<Impl>(vocabulary.size(), merges.size());
    for (std::size_t id = 0; id < vocabulary.size(); ++id) {
        if (!impl->vocabulary.insert(vocabulary[id], static_cast<std::int64_t>(id)))
            throw SubwordError("byte-level BPE vocabulary contains a duplicate token");
    }
    const auto required = [&](std::string_view token) {
        const std::int64_t id = impl->vocabulary.token_id(token);
        if (id < 0) throw SubwordError("byte-level BPE vocabulary is missing token: " + std::string(token));
        return id;
    };
    impl->unknown_id = required(unknown_token);
    impl->cls_id = required(cls_token);
    impl->sep_id = required(sep_token);
    for (unsigned b = 0; b < 256; ++b) {
        std::string symbol;
        detail::append_utf8(byte_symbol(b), symbol);
        impl->byte_ids[b] = required(symbol);
    }
    std::string joined;
    // A merge's rank is its index in the list, so earlier merges apply first; a pair listed twice
    // keeps its first, lower rank, because MergeTable::insert ignores a key already present.
    for (std::size_t rank = 0; rank < merges.size(); ++rank) {
        const auto& [first, second] = merges[rank];
        const std::int64_t first_id = required(first);
        const std::int64_t second_id = required(second);
        joined.assign(first);
        joined.append(second);
        const std::int64_t merged_id = required(joined);
        impl->merges.insert(detail::MergeTable::key(first_id, second_id),
                            {static_cast<std::uint32_t>(rank), merged_id});
    }
    impl->add_prefix_space = add_prefix_space;
    impl_ = std::move(impl);
}

ByteBPETokenizer::ByteBPETokenizer(ByteBPETokenizer&& other) noexcept = default;
ByteBPETokenizer& ByteBPETokenizer::operator=(ByteBPETokenizer&& other) noexcept = default;
ByteBPETokenizer::~ByteBPETokenizer() = default;

std::vector<std::int64_t> ByteBPETokenizer::tokenize(const std::string& text) const {
    std::vector<std::int64_t> ids;
    impl_->tokenize_into(text, ids);
    return ids;
}

WordPieceEncoding ByteBPETokenizer::encode(const std::vector<std::string>& words, bool add_special_tokens) const {
    return detail::encode_words(words, add_special_tokens, impl_->cls_id, impl_->sep_id,
                                [this](const std::string& word, std::vector<std::int64_t>& out) {
                                    // Each word goes through the same cached path as tokenize,
                                    // appending its ids to the shared output.
                                    impl_->tokenize_into(word, out);
                                });
}

std::size_t ByteBPETokenizer::vocabulary_size() const { return impl_->vocabulary_size; }

std::size_t ByteBPETokenizer::cache_size() const { return impl_->cache.size(); }

bool ByteBPETokenizer::highway_enabled() { return true; }

}  // namespace quorvel
