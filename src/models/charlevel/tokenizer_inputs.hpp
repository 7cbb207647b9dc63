#pragma once
// The tokenizer network's inputs without tensors: each unit's structural features, and paragraphs padded
// into one rectangle of unit ids and features for a packed pass.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/charlevel/tokenizer_units.hpp"

namespace quorvel::detail {

// What a lexicon string is: bits of TokenizerLexicon's flags.
enum : std::uint8_t { lexicon_word = 1, lexicon_prefix = 2, lexicon_suffix = 4 };

// Every lexicon entry of at least two units and every proper prefix and suffix of one, with what it is, so
// that one look-up per window step answers both of the step's questions. Open addressing over a power of
// two of slots, at most half full: a look-up usually reads one slot, whose short text is stored in place.
class TokenizerLexicon {
public:
    // Adds `flags` (not 0) to the string's.
    void add(std::string_view text, std::uint8_t flags);
    // The string's flags; 0 for a string that is none of them.
    std::uint8_t find(std::string_view text) const;
    std::size_t size() const noexcept { return count_; }

private:
    struct Slot {
        std::string text;
        std::uint8_t flags = 0;  // 0: an empty slot
    };
    // The string's slot, or the empty slot where it would go.
    std::size_t slot_of(std::string_view text) const;

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

// What the feature vector depends on: the configured feature names and width, and the lexicon.
struct TokenizerFeatureConfig {
    std::vector<std::string> feat_funcs;  // configuration order, duplicates kept
    std::int64_t feat_dim = 0;
    bool use_dictionary = false;
    std::int64_t num_dict_feat = 0;  // dictionary window; 0 without dictionary
    TokenizerLexicon lexicon;
};

// The nine feature names a tokenizer may list.
bool is_known_tokenizer_feature(std::string_view name);

// Adds one lexicon entry (not case-folded); an entry of fewer than two units adds nothing.
// Invalid UTF-8 throws TokenizerModelError with the byte offset within the entry.
void add_lexicon_entry(TokenizerFeatureConfig& config, std::string_view entry);

// Unicode 15.1 general category Nd.
bool is_decimal_digit(std::uint32_t codepoint) noexcept;

// The width of the feature vector the configuration lists, or -1 when it would exceed any width a
// configuration may give (a dictionary window beyond a configuration size).
std::int64_t feature_width(const TokenizerFeatureConfig& config);

// n x feat_dim values (unit-major), each 0 or 1. Throws TokenizerModelError
// "tokenizer feature dimension does not match feat_funcs" when the listed features have another width.
std::vector<float> paragraph_features(const TokenizerFeatureConfig& config, const TokenizerParagraph& paragraph);

// Paragraphs of one packed pass, longest first (the stable order keeps equal lengths in argument order),
// padded to the longest.
struct TokenizerBatch {
    std::vector<std::size_t> order;     // row k holds argument order[k]
    std::size_t length = 0;             // units of the longest paragraph
    std::vector<std::int64_t> ids;      // rows x length; the padding id past a row's end
    std::vector<float> features;        // rows x length x feat_dim; zero past a row's end
    std::vector<std::int64_t> lengths;  // per row, decreasing
};

}  // namespace quorvel::detail
