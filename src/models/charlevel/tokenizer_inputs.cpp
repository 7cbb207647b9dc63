/*
 * Builds the tokenizer network's inputs: a lexicon of entries with their prefixes and suffixes,
 * each unit's 0/1 features, and padded batches of unit ids and features. add_lexicon_entry fills
 * TokenizerLexicon, an open-addressed table whose slots carry word, prefix and suffix bits, so one
 * find answers both questions of a window step. paragraph_features refuses a configuration whose
 * feature_width differs from feat_dim. batch_inputs orders paragraphs longest first, takes ids
 * from unit_id_list and features from paragraph_features, and copies each into a row padded to the
 * longest paragraph.
 */
#include "models/charlevel/tokenizer_inputs.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <numeric>

#include "bundle/model_assets.hpp"
#include "document/unicode.hpp"
#include "decode/text_patterns.hpp"
#include "document/unicode_classes.hpp"
#include "models/charlevel/tokenizer_impl.hpp"

namespace quorvel::detail {
namespace {

constexpr std::array<std::string_view, 9> known_feature_names{
    "space_before", "capitalized", "numeric", "end_of_para", "start_of_para",
    "labeled_field", "phone_id", "date_pattern", "currency"};

constexpr std::array<std::pair<std::string_view, TokenizerPattern>, 4> pattern_features{{
    {"labeled_field", TokenizerPattern::labeled_field},
    {"phone_id", TokenizerPattern::phone_id},
    {"date_pattern", TokenizerPattern::date_pattern},
    {"currency", TokenizerPattern::currency},
}};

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

// Probes linearly from the hash, masked to the table size; add keeps that size a power of two (64,
// then doubling). The walk ends at the matching text or at an empty slot. The table is never more
// than half full, so an empty slot always exists.
std::size_t TokenizerLexicon::slot_of(std::string_view text) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = std::hash<std::string_view>{}(text) & mask;
    while (slots_[slot].flags != 0 && slots_[slot].text != text) slot = (slot + 1) & mask;
    return slot;
}

void TokenizerLexicon::add(std::string_view text, std::uint8_t flags) {
    // Grows before an insert would make the table more than half full. The first add creates 64
    // slots, and with 32 strings stored the next add grows the table to 128. Old slots are
    // rehashed because their positions depend on the mask.
    if (2 * (count_ + 1) > slots_.size()) {
        std::vector<Slot> old = std::move(slots_);
        slots_ = std::vector<Slot>(std::max<std::size_t>(64, 2 * old.size()));
        for (Slot& slot : old) {
            if (slot.flags != 0) slots_[slot_of(slot.text)] = std::move(slot);
        }
    }
    Slot& slot = slots_[slot_of(text)];
    // A new string claims the empty slot, while an existing one only gains bits. An entry that is
    // also a prefix of a longer entry therefore carries flags 1 | 2 = 3.
    if (slot.flags == 0) {
        slot.text.assign(text);
        ++count_;
    }
    slot.flags |= flags;
}

std::uint8_t TokenizerLexicon::find(std::string_view text) const {
    // A lexicon with no entries has no slots, so this guard returns 0 without probing.
    return slots_.empty() ? 0 : slots_[slot_of(text)].flags;
}

bool is_known_tokenizer_feature(std::string_view name) {
    return std::find(known_feature_names.begin(), known_feature_names.end(), name) != known_feature_names.end();
}

// Sets the word bit on the whole entry and, for k from 1 to n-1, the prefix bit on its first k
// units and the suffix bit on its last k units. Strings shared between entries accumulate bits.
void add_lexicon_entry(TokenizerFeatureConfig& config, std::string_view entry) {
    const std::vector<TokenizerUnit> units = split_units(entry);
    const std::size_t n = units.size();
    if (n < 2) return;
    config.lexicon.add(entry, lexicon_word);
    std::string prefix;
    for (std::size_t k = 1; k < n; ++k) {
        prefix += units[k - 1].text;
        config.lexicon.add(prefix, lexicon_prefix);
        std::string suffix;
        for (std::size_t j = n - k; j < n; ++j) suffix += units[j].text;
        config.lexicon.add(suffix, lexicon_suffix);
    }
}

bool is_decimal_digit(std::uint32_t codepoint) noexcept { return in_ranges(decimal_digit_ranges, codepoint); }

// Counts the columns paragraph_features writes. Each basic name counts once per occurrence;
// end_of_para, start_of_para and each pattern count once if listed; each dictionary window
// position adds two.
std::int64_t feature_width(const TokenizerFeatureConfig& config) {
    std::int64_t width = 0;
    for (const std::string& name : config.feat_funcs) {
        if (is_basic_feature(name)) ++width;
    }
    for (std::string_view name : {"end_of_para", "start_of_para"}) width += lists(config.feat_funcs, name) ? 1 : 0;
    for (const auto& pattern : pattern_features) width += lists(config.feat_funcs, pattern.first) ? 1 : 0;
    if (config.use_dictionary) {
        // Two columns per window position, forward and backward.
        if (config.num_dict_feat < 0 || config.num_dict_feat > kMaxConfigSize) return -1;
        width += 2 * config.num_dict_feat;
    }
    return width > kMaxConfigSize ? -1 : width;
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
    // Throws before anything is cast, so a -1 or a width that disagrees with feat_dim never sizes
    // the rows. Past this point num_dict_feat is non-negative.
    const std::int64_t listed = feature_width(config);
    if (listed < 0 || listed != config.feat_dim) {
        throw TokenizerModelError("tokenizer feature dimension does not match feat_funcs");
    }
    const std::size_t window = config.use_dictionary ? static_cast<std::size_t>(config.num_dict_feat) : 0;
    const auto width = static_cast<std::size_t>(listed);

    std::vector<std::vector<float>> masks;
    if (!patterns.empty()) {
        const std::string text = paragraph_text(paragraph);
        for (TokenizerPattern pattern : patterns) {
            masks.emplace_back(n, 0.0f);
            pattern_unit_mask(text, pattern, masks.back());
        }
    }

    // The lower-cased units, once each, for the lexicon windows.
    std::vector<std::string> lowered(window == 0 ? 0 : n);
    for (std::size_t i = 0; i < lowered.size(); ++i) append_lower(paragraph[i], lowered[i]);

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
        features.resize(base + 2 * window, 0.0f);
        forward = unit.text;
        backward = unit.text;
        bool forward_open = true;
        bool backward_open = true;
        for (std::size_t k = 1; k <= window; ++k) {
            if (forward_open && i + k <= n - 1) {
                // lowered[i + k] holds the unit's lower-case text. One find gives both the word
                // bit and whether the forward string may still grow.
                forward += lowered[i + k];
                const std::uint8_t flags = config.lexicon.find(forward);
                if ((flags & lexicon_word) != 0) features[base + k - 1] = 1.0f;
                if ((flags & lexicon_prefix) == 0) forward_open = false;
            }
            if (backward_open && k <= i) {
                // Prepending keeps the backward string in text order, units i-k..i. It stays open
                // only while it is some entry's suffix.
                backward.insert(0, lowered[i - k]);
                const std::uint8_t flags = config.lexicon.find(backward);
                if ((flags & lexicon_word) != 0) features[base + window + k - 1] = 1.0f;
                if ((flags & lexicon_suffix) == 0) backward_open = false;
            }
            if (!forward_open && !backward_open) break;
        }
    }
    return features;
}

}  // namespace quorvel::detail

namespace quorvel {

// Looks up each unit's exact text. A unit missing from the vocabulary gets unknown_id, so there is
// always one id per unit.
std::vector<std::int64_t> TokenizerPlan::Impl::unit_id_list(const detail::TokenizerParagraph& paragraph) const {
    std::vector<std::int64_t> ids;
    ids.reserve(paragraph.size());
    for (const TokenizerUnit& unit : paragraph) {
        const auto it = unit_ids.find(unit.text);
        ids.push_back(it == unit_ids.end() ? unknown_id : it->second);
    }
    return ids;
}

detail::TokenizerBatch TokenizerPlan::Impl::batch_inputs(
    const std::vector<const detail::TokenizerParagraph*>& paragraphs) const {
    detail::TokenizerBatch batch;
    const std::size_t rows = paragraphs.size();
    // With no paragraphs the batch is empty and its length is 0, so order[0] below is read only
    // when a row exists.
    if (rows == 0) return batch;
    // Packing needs decreasing lengths.
    batch.order.resize(rows);
    std::iota(batch.order.begin(), batch.order.end(), 0);
    // Sorts indices stably by decreasing size. Sizes 3, 5, 3 give order 1, 0, 2, lengths 5, 3, 3
    // and length 5, and the two size-3 paragraphs keep their argument order.
    std::stable_sort(batch.order.begin(), batch.order.end(), [&](std::size_t a, std::size_t b) {
        return paragraphs[a]->size() > paragraphs[b]->size();
    });
    const std::size_t length = paragraphs[batch.order[0]]->size();
    const auto feat_dim = static_cast<std::size_t>(features.feat_dim);
    batch.length = length;
    // Padding ids and zero features fill every cell first; each row then overwrites only its first
    // size() units.
    batch.ids.assign(rows * length, padding_id);
    batch.features.assign(rows * length * feat_dim, 0.0f);
    batch.lengths.resize(rows);
    for (std::size_t k = 0; k < rows; ++k) {
        const detail::TokenizerParagraph& paragraph = *paragraphs[batch.order[k]];
        const std::vector<std::int64_t> row_ids = unit_id_list(paragraph);
        std::copy(row_ids.begin(), row_ids.end(), batch.ids.begin() + static_cast<std::ptrdiff_t>(k * length));
        // paragraph_features returns size() x feat_dim values or throws, so this copy stays inside
        // row k's length x feat_dim block.
        const std::vector<float> row_features = detail::paragraph_features(features, paragraph);
        std::copy(row_features.begin(), row_features.end(),
                  batch.features.begin() + static_cast<std::ptrdiff_t>(k * length * feat_dim));
        batch.lengths[k] = static_cast<std::int64_t>(paragraph.size());
    }
    return batch;
}

}  // namespace quorvel
