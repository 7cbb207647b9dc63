// The identifier's inputs: one character id per code point, and the mask of a language subset.

#include <limits>
#include <stdexcept>
#include <unordered_set>

#include "document/unicode.hpp"
#include "models/charlevel/langid_impl.hpp"

namespace quorvel {

// Decodes code point by code point and maps each one through char_ids, falling back to unknown_id.
// Decode failures and the empty text both end as LangIDModelError.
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
    if (ids.empty()) throw LangIDModelError("language identification requires non-empty text");
    return ids;
}

// No subset means an empty mask, so nothing is added. Otherwise each tag gets 0 if the subset
// names it and minus infinity if not, and at least one tag must be allowed.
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
    if (!any) throw LangIDModelError("LangID language subset contains no known language");
    return mask;
}

}  // namespace quorvel
