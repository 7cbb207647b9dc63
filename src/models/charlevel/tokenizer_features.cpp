/*
 * Turns a paragraph of units into the tokenizer's flat feature matrix, one row of 0/1 values per
 * unit. Each row's columns come in a fixed order: basic features in feat_funcs order, the end- and
 * start-of-paragraph flags, pattern masks in pattern_features order, then the forward and backward
 * lexicon windows. add_lexicon_entry must fill the word, prefix and suffix collections before
 * paragraph_features runs, because the windows stop as soon as a string is missing from the prefix
 * or suffix collection. is_decimal_digit backs the numeric column, and is_known_tokenizer_feature
 * checks a configured name against known_feature_names.
 */
#include "models/charlevel/tokenizer_features.hpp"

#include <algorithm>
#include <array>

#include "document/unicode.hpp"
#include "decode/text_patterns.hpp"

namespace quorvel::detail {
namespace {

// An inclusive span of code points. The table below lists its spans in ascending order, which
// is_decimal_digit relies on to stop early.
struct CodepointRange {
    std::uint32_t first;
    std::uint32_t last;
};

// General category Nd of Unicode 15.1: 680 code points in 64 ranges.
constexpr std::array<CodepointRange, 64> decimal_digit_ranges{{
    {0x30, 0x39},       {0x660, 0x669},     {0x6F0, 0x6F9},     {0x7C0, 0x7C9},     {0x966, 0x96F},
    {0x9E6, 0x9EF},     {0xA66, 0xA6F},     {0xAE6, 0xAEF},     {0xB66, 0xB6F},     {0xBE6, 0xBEF},
    {0xC66, 0xC6F},     {0xCE6, 0xCEF},     {0xD66, 0xD6F},     {0xDE6, 0xDEF},     {0xE50, 0xE59},
    {0xED0, 0xED9},     {0xF20, 0xF29},     {0x1040, 0x1049},   {0x1090, 0x1099},   {0x17E0, 0x17E9},
    {0x1810, 0x1819},   {0x1946, 0x194F},   {0x19D0, 0x19D9},   {0x1A80, 0x1A89},   {0x1A90, 0x1A99},
    {0x1B50, 0x1B59},   {0x1BB0, 0x1BB9},   {0x1C40, 0x1C49},   {0x1C50, 0x1C59},   {0xA620, 0xA629},
    {0xA8D0, 0xA8D9},   {0xA900, 0xA909},   {0xA9D0, 0xA9D9},   {0xA9F0, 0xA9F9},   {0xAA50, 0xAA59},
    {0xABF0, 0xABF9},   {0xFF10, 0xFF19},   {0x104A0, 0x104A9}, {0x10D30, 0x10D39}, {0x11066, 0x1106F},
    {0x110F0, 0x110F9}, {0x11136, 0x1113F}, {0x111D0, 0x111D9}, {0x112F0, 0x112F9}, {0x11450, 0x11459},
    {0x114D0, 0x114D9}, {0x11650, 0x11659}, {0x116C0, 0x116C9}, {0x11730, 0x11739}, {0x118E0, 0x118E9},
    {0x11950, 0x11959}, {0x11C50, 0x11C59}, {0x11D50, 0x11D59}, {0x11DA0, 0x11DA9}, {0x11F50, 0x11F59},
    {0x16A60, 0x16A69}, {0x16AC0, 0x16AC9}, {0x16B50, 0x16B59}, {0x1D7CE, 0x1D7FF}, {0x1E140, 0x1E149},
    {0x1E2F0, 0x1E2F9}, {0x1E4F0, 0x1E4F9}, {0x1E950, 0x1E959}, {0x1FBF0, 0x1FBF9},
}};

constexpr std::array<std::string_view, 9> known_feature_names{
    "space_before", "capitalized", "numeric", "end_of_para", "start_of_para",
    "labeled_field", "phone_id", "date_pattern", "currency"};

// Pattern features in their column order. A listed name adds one column, whatever its position or
// repeat count in feat_funcs.
constexpr std::array<std::pair<std::string_view, TokenizerPattern>, 4> pattern_features{{
    {"labeled_field", TokenizerPattern::labeled_field},
    {"phone_id", TokenizerPattern::phone_id},
    {"date_pattern", TokenizerPattern::date_pattern},
    {"currency", TokenizerPattern::currency},
}};

// Counted once per occurrence, so a basic name listed twice in feat_funcs gives two identical
// columns.
bool is_basic_feature(const std::string& name) {
    return name == "space_before" || name == "capitalized" || name == "numeric";
}

bool lists(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Case helpers with an ASCII shortcut: most units are ASCII, and the general helpers decode into a vector.
bool unit_is_upper(const TokenizerUnit& unit) {
    if (unit.codepoint < 0x80) return unit.codepoint >= 'A' && unit.codepoint <= 'Z';
    return unicode_is_upper(unit.text);
}

void append_lower(const TokenizerUnit& unit, std::string& out) {
    if (unit.codepoint < 0x80) {
        const char c = static_cast<char>(unit.codepoint);
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else {
        out += unicode_lower(unit.text);
    }
}

}  // namespace

bool is_known_tokenizer_feature(std::string_view name) {
    return std::find(known_feature_names.begin(), known_feature_names.end(), name) != known_feature_names.end();
}

// Records the whole entry as a word and, for k from 1 to n-1, its first k units as a prefix and
// its last k units as a suffix. For the three units a, b, c that gives the word abc, the prefixes
// a and ab, and the suffixes c and bc. Single-unit entries add nothing, which matches the windows:
// they always span at least two units.
void add_lexicon_entry(TokenizerFeatureConfig& config, std::string_view entry) {
    const std::vector<TokenizerUnit> units = split_units(entry);
    const std::size_t n = units.size();
    if (n < 2) return;
    config.lexicon_words.emplace(entry);
    std::string prefix;
    for (std::size_t k = 1; k < n; ++k) {
        prefix += units[k - 1].text;
        config.lexicon_prefixes.insert(prefix);
        std::string suffix;
        for (std::size_t j = n - k; j < n; ++j) suffix += units[j].text;
        config.lexicon_suffixes.insert(std::move(suffix));
    }
}

// Walks the ascending spans. A code point below a span's start lies in no later span either, so
// the walk returns false there; one beyond the last span also gives false.
bool is_decimal_digit(std::uint32_t codepoint) noexcept {
    for (const CodepointRange& range : decimal_digit_ranges) {
        if (codepoint < range.first) return false;
        if (codepoint <= range.last) return true;
    }
    return false;
}

std::vector<float> paragraph_features(const TokenizerFeatureConfig& config, const TokenizerParagraph& paragraph) {
    const std::size_t n = paragraph.size();

    std::vector<const std::string*> basic;
    for (const std::string& name : config.feat_funcs) {
        if (is_basic_feature(name)) basic.push_back(&name);
    }
    const bool end_of_para = lists(config.feat_funcs, "end_of_para");
    const bool start_of_para = lists(config.feat_funcs, "start_of_para");
    std::vector<TokenizerPattern> patterns;
    for (const auto& [name, pattern] : pattern_features) {
        if (lists(config.feat_funcs, name)) patterns.push_back(pattern);
    }
    // The dictionary window adds two columns per position. With feat_funcs space_before,
    // capitalized, end_of_para and a window of 3, the width is 2 + 1 + 0 + 6 = 9, which must equal
    // feat_dim.
    const std::size_t window = config.use_dictionary ? static_cast<std::size_t>(config.num_dict_feat) : 0;
    const std::size_t width = basic.size() + (end_of_para ? 1 : 0) + (start_of_para ? 1 : 0) + patterns.size() +
                              2 * window;
    if (static_cast<std::int64_t>(width) != config.feat_dim) {
        throw TokenizerModelError("tokenizer feature dimension does not match feat_funcs");
    }

    // Each listed pattern gives one mask over the whole paragraph text. The mask is computed once
    // here and then read for each unit.
    std::vector<std::vector<float>> masks;
    if (!patterns.empty()) {
        const std::string text = paragraph_text(paragraph);
        for (TokenizerPattern pattern : patterns) {
            masks.emplace_back(n, 0.0f);
            pattern_unit_mask(text, pattern, masks.back());
        }
    }

    std::vector<float> features;
    features.reserve(n * width);
    std::string forward;
    std::string backward;
    for (std::size_t i = 0; i < n; ++i) {
        const TokenizerUnit& unit = paragraph[i];
        for (const std::string* name : basic) {
            bool on = false;
            if (*name == "space_before") {
                on = unit.codepoint == ' ';
            } else if (*name == "capitalized") {
                on = unit_is_upper(unit);
            } else {
                on = is_decimal_digit(unit.codepoint);
            }
            features.push_back(on ? 1.0f : 0.0f);
        }
        if (end_of_para) features.push_back(i + 1 == n ? 1.0f : 0.0f);
        if (start_of_para) features.push_back(i == 0 ? 1.0f : 0.0f);
        for (const auto& mask : masks) features.push_back(mask[i]);
        if (window == 0) continue;

        // Lexicon windows: forward they grow to the right, backward to the left; each stops as soon as its
        // string can no longer grow into a lexicon word.
        const std::size_t base = features.size();
        // The window columns start at zero, so a unit that reaches no lexicon word keeps 2 *
        // window zeros. Forward column k-1 covers units i..i+k, and backward column window+k-1
        // covers units i-k..i.
        features.resize(base + 2 * window, 0.0f);
        // The window string starts from the unit's own text as stored; only the units appended or
        // prepended to it are lowered.
        forward = unit.text;
        backward = unit.text;
        bool forward_open = true;
        bool backward_open = true;
        for (std::size_t k = 1; k <= window; ++k) {
            // The forward window stops at the paragraph end. A string that is no entry's prefix
            // can never become a word, so the later forward columns stay 0.
            if (forward_open && i + k <= n - 1) {
                append_lower(paragraph[i + k], forward);
                if (config.lexicon_words.count(forward) != 0) features[base + k - 1] = 1.0f;
                if (config.lexicon_prefixes.count(forward) == 0) forward_open = false;
            }
            // k <= i keeps i - k in range. Going backward, the suffix collection decides whether
            // to continue, as the prefix collection does going forward.
            if (backward_open && k <= i) {
                std::string lowered;
                append_lower(paragraph[i - k], lowered);
                backward.insert(0, lowered);
                if (config.lexicon_words.count(backward) != 0) features[base + window + k - 1] = 1.0f;
                if (config.lexicon_suffixes.count(backward) == 0) backward_open = false;
            }
            if (!forward_open && !backward_open) break;
        }
    }
    return features;
}

}  // namespace quorvel::detail
