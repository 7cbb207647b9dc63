// Identification: character ids, the language mask, and one network pass per distinct text length.

#include <limits>
#include <stdexcept>
#include <unordered_set>

#include "document/unicode.hpp"
#include "models/charlevel/langid_impl.hpp"
#include "models/charlevel/charlevel_inputs.hpp"

namespace quorvel {

// Each step decodes one code point at byte offset p and advances p by the byte count
// decode_utf8_at returns. A code point with no single-character entry gets unknown_id. For
// example, "é!" is three bytes and gives two ids, so reserving text.size() is always enough.
std::vector<std::int64_t> LangIDPlan::Impl::character_ids(const std::string& text) const {
    std::vector<std::int64_t> ids;
    ids.reserve(text.size());
    try {
        std::uint32_t codepoint = 0;
        for (std::size_t p = 0; p < text.size();) {
            p += detail::decode_utf8_at(text, p, codepoint);
            ids.push_back(char_ids.find(codepoint, unknown_id));
        }
    } catch (const std::invalid_argument& error) {
        throw LangIDModelError(error.what());
    }
    // The empty text yields no ids and would become a row of length zero, so it is refused here.
    if (ids.empty()) throw LangIDModelError("language identification requires non-empty text");
    return ids;
}

// Subset names that match no tag label are ignored as long as at least one matches. For example,
// tags {en, fr, de} with subset {fr, xx} give {-inf, 0, -inf}, which is added to the scores before
// the arg-max.
std::vector<float> LangIDPlan::Impl::language_mask(const std::vector<std::string>& lang_subset) const {
    std::vector<float> mask;
    if (lang_subset.empty()) return mask;
    const std::unordered_set<std::string> allowed(lang_subset.begin(), lang_subset.end());
    mask.reserve(tag_labels.size());
    bool any = false;
    for (const std::string& label : tag_labels) {
        const bool known = allowed.count(label) != 0;
        any = any || known;
        mask.push_back(known ? 0.0f : -std::numeric_limits<float>::infinity());
    }
    // If no label matched, every tag would score minus infinity, so there would be no meaningful
    // choice.
    if (!any) throw LangIDModelError("LangID language subset contains no known language");
    return mask;
}

std::vector<std::string> LangIDPlan::Impl::identify_many(const std::vector<std::string>& texts,
                                                         const std::vector<std::string>& lang_subset) const {
    std::vector<std::string> labels;
    // With no texts the subset is never checked, so even an unknown subset returns an empty
    // result.
    if (texts.empty()) return labels;
    std::vector<std::vector<std::int64_t>> ids;
    std::vector<std::size_t> lengths;
    ids.reserve(texts.size());
    lengths.reserve(texts.size());
    for (const std::string& text : texts) {
        ids.push_back(character_ids(text));
        lengths.push_back(ids.back().size());
    }
    // After the texts, so that a bad text is reported before a bad subset.
    const std::vector<float> mask = language_mask(lang_subset);

    labels.resize(texts.size());
    std::vector<std::int64_t> batch;
    // Texts of equal length share one pass, so a batch needs no padding: the rows are laid end to
    // end, row-major, positions.size() by length.
    for (const auto& [length, positions] : detail::group_by_length(lengths)) {
        batch.clear();
        batch.reserve(positions.size() * length);
        for (std::size_t position : positions) batch.insert(batch.end(), ids[position].begin(), ids[position].end());
        const std::vector<std::int64_t> tags =
            network.predict(batch.data(), static_cast<std::int64_t>(positions.size()),
                            static_cast<std::int64_t>(length), mask.empty() ? nullptr : mask.data());
        for (std::size_t k = 0; k < positions.size(); ++k) {
            // The tag id is range-checked before it indexes tag_labels, so an out-of-range network
            // output becomes an error instead of an out-of-bounds read.
            if (tags[k] < 0 || tags[k] >= static_cast<std::int64_t>(tag_labels.size())) {
                throw LangIDModelError("LangID classifier produced an invalid tag id");
            }
            // positions holds each row's index among the input texts, so labels come back in input
            // order.
            labels[positions[k]] = tag_labels[static_cast<std::size_t>(tags[k])];
        }
    }
    return labels;
}

}  // namespace quorvel
