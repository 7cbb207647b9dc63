/*
 * Splits text into byte ranges for byte-level BPE. It decodes the code points, then at each
 * position either takes an apostrophe with a contraction suffix or extends a run of one character
 * class, where a single space takes the class of the character after it. The ranges cover the text
 * in order with no gaps, so merging each range's bytes in turn tokenizes the whole text.
 */
#include "encoders/byte_level_pretokens.hpp"

#include <cstdint>

#include "encoders/codepoint_records.hpp"
#include "encoders/subword_classes.hpp"

namespace quorvel::detail {
namespace {

// Checked in this order and matched as prefixes of what follows the quote, so "'dog" yields "'d"
// and then "og".
constexpr std::string_view kContractions[] = {"s", "t", "re", "ve", "m", "ll", "d"};

// 1 letter or mark, 2 number, 3 whitespace, 4 other.
int pretoken_class(std::uint32_t c) {
    if (c < 128) {
        const std::uint8_t bits = ascii_subword_classes()[c];
        if (bits & (kClassLetter | kClassMark)) return 1;
        if (bits & kClassNumber) return 2;
        if (bits & kClassWhitespace) return 3;
        return 4;
    }
    if (is_subword_letter(c) || is_subword_mark(c)) return 1;
    if (is_subword_number(c)) return 2;
    if (is_subword_whitespace(c)) return 3;
    return 4;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> byte_level_pretokens(std::string_view text) {
    std::vector<CodepointRecord> records;
    decode_codepoints(text, records);
    std::vector<std::pair<std::size_t, std::size_t>> pretokens;
    const std::size_t n = records.size();
    std::size_t i = 0;
    while (i < n) {
        if (records[i].codepoint == '\'' && i + 1 < n) {
            const std::string_view rest = text.substr(records[i].end);
            bool contraction = false;
            for (std::string_view suffix : kContractions) {
                if (rest.substr(0, suffix.size()) == suffix) {
                    // The suffixes are ASCII: one code point per byte.
                    pretokens.emplace_back(records[i].start, records[i].end + suffix.size());
                    i += 1 + suffix.size();
                    contraction = true;
                    break;
                }
            }
            if (contraction) continue;
        }
        const std::size_t start = records[i].start;
        int run_class;
        std::size_t j;
        // A space before a non-space joins that character's run: " world" and " 42" each make one
        // pre-token.
        if (records[i].codepoint == ' ' && i + 1 < n && !is_subword_whitespace(records[i + 1].codepoint)) {
            run_class = pretoken_class(records[i + 1].codepoint);
            j = i + 2;
        } else {
            run_class = pretoken_class(records[i].codepoint);
            j = i + 1;
        }
        while (j < n && pretoken_class(records[j].codepoint) == run_class) ++j;
        pretokens.emplace_back(start, records[j - 1].end);
        i = j;
    }
    return pretokens;
}

}  // namespace quorvel::detail
