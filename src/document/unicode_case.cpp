/*
 * Implements the case tests and case mappings over compiled tables. The tests decode the text,
 * skip code points that are not in cased_ranges, and require every cased code point to be in the
 * upper or lower range table. The mappings decode the text and replace each code point from a
 * sorted one-to-one pair table. If it is not there, they use a table of multi-code-point
 * expansions. Otherwise the code point is copied unchanged.
 */
#include <algorithm>
#include <iterator>

#include "document/unicode.hpp"
#include "document/unicode_tables.hpp"

namespace quorvel::detail {
namespace {

template <std::size_t N>
bool all_cased_in(const CodepointRange (&table)[N], std::string_view text) {
    bool seen_cased = false;
    for (std::uint32_t c : decode_utf8(text)) {
        // Uncased code points such as digits are skipped. So "A1" is upper case, while "12" has no
        // cased code point and is neither upper nor lower.
        if (!in_ranges(cased_ranges, c)) continue;
        if (!in_ranges(table, c)) return false;
        seen_cased = true;
    }
    return seen_cased;
}

template <typename Entry, std::size_t N>
const Entry* find_source(const Entry (&table)[N], std::uint32_t c) {
    // Binary search by source, so each table must be sorted by source in ascending order.
    const auto* it = std::lower_bound(std::begin(table), std::end(table), c,
                                      [](const Entry& e, std::uint32_t value) { return e.source < value; });
    return it != std::end(table) && it->source == c ? it : nullptr;
}

template <std::size_t P, std::size_t S>
std::string map_case(const CasePair (&pairs)[P], const CaseSpecial (&specials)[S], std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::uint32_t c : decode_utf8(text)) {
        // The pair table is looked up first, so a code point listed in both tables maps through
        // its pair.
        if (const CasePair* pair = find_source(pairs, c)) {
            append_utf8(pair->target, out);
        } else if (const CaseSpecial* special = find_source(specials, c)) {
            for (std::uint32_t k = 0; k < special->count; ++k) append_utf8(special->codepoints[k], out);
        } else {
            append_utf8(c, out);
        }
    }
    return out;
}

}  // namespace

bool unicode_is_upper(std::string_view text) { return all_cased_in(uppercase_ranges, text); }

bool unicode_is_lower(std::string_view text) { return all_cased_in(lowercase_ranges, text); }

std::string unicode_upper(std::string_view text) { return map_case(upper_pairs, upper_specials, text); }

std::string unicode_lower(std::string_view text) { return map_case(lower_pairs, lower_specials, text); }

}  // namespace quorvel::detail
