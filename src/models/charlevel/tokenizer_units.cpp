/*
 * Turns UTF-8 text into one unit per code point and groups those units into paragraphs.
 * split_units decodes the text in a single pass, giving each unit its own bytes and its position
 * in the unit sequence. split_paragraphs calls it first, then finds blank-line breaks, trims
 * trailing whitespace from each range, collapses whitespace runs into one space unit and, when
 * asked, drops line feeds. paragraph_text joins a paragraph's unit texts back into one string.
 */
#include "models/charlevel/tokenizer_units.hpp"

#include <stdexcept>
#include <string>

#include "document/unicode.hpp"
#include "document/unicode_classes.hpp"

namespace quorvel::detail {

bool is_paragraph_whitespace(std::uint32_t c) noexcept { return in_ranges(paragraph_whitespace_ranges, c); }

bool is_trailing_trim_whitespace(std::uint32_t c) noexcept { return in_ranges(whitespace_ranges, c); }

std::vector<TokenizerUnit> split_units(std::string_view text) {
    std::vector<TokenizerUnit> units;
    // A string never has more code points than bytes, so reserving the byte count covers every
    // unit with one allocation.
    units.reserve(text.size());
    try {
        std::size_t p = 0;
        while (p < text.size()) {
            TokenizerUnit unit;
            const std::size_t length = decode_utf8_at(text, p, unit.codepoint);
            unit.text.assign(text.data() + p, length);
            // The offset is the unit's index, not its byte position: in "héllo" the offsets run 0
            // to 4 even though é takes two bytes.
            unit.offset = static_cast<std::uint32_t>(units.size());
            units.push_back(std::move(unit));
            p += length;
        }
    } catch (const std::invalid_argument& error) {
        // Same rules and offsets as every UTF-8 check; only the error type is the tokenizer's.
        throw TokenizerModelError(error.what());
    }
    return units;
}

std::vector<TokenizerParagraph> split_paragraphs(std::string_view text, bool skip_newline) {
    std::vector<TokenizerUnit> units = split_units(text);
    const std::size_t n = units.size();

    // Half-open unit ranges between blank lines.
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < n) {
        if (units[i].codepoint != '\n') {
            ++i;
            continue;
        }
        // A line feed starts a break only if the whitespace run after it holds another line feed.
        // In "a\n \nb" the run ends at index 3, so the range [0,1) closes and the next paragraph
        // starts at 4. A lone line feed, as in "a\nb", stays inside the paragraph.
        std::size_t last_newline = i;
        std::size_t j = i + 1;
        while (j < n && is_paragraph_whitespace(units[j].codepoint)) {
            if (units[j].codepoint == '\n') last_newline = j;
            ++j;
        }
        if (last_newline != i) {
            ranges.emplace_back(start, i);
            start = last_newline + 1;
            i = last_newline + 1;
        } else {
            i = i + 1;
        }
    }
    // The final range is always added, even when it is empty, as it is for empty text; the loop
    // below discards empty ranges.
    ranges.emplace_back(start, n);

    std::vector<TokenizerParagraph> paragraphs;
    for (auto [begin, end] : ranges) {
        while (end > begin && is_trailing_trim_whitespace(units[end - 1].codepoint)) --end;
        // Trimming can leave nothing, for example in a range made only of whitespace.
        if (end == begin) continue;
        TokenizerParagraph paragraph;
        paragraph.reserve(end - begin);
        for (std::size_t k = begin; k < end; ++k) {
            TokenizerUnit& unit = units[k];
            // This test runs before the whitespace check, so a skipped line feed vanishes ("a\nb"
            // becomes "ab") instead of turning into a space.
            if (skip_newline && unit.codepoint == '\n') continue;
            if (is_paragraph_whitespace(unit.codepoint)) {
                // Only the first unit of a whitespace run survives. It keeps that unit's offset,
                // but its text and code point become a plain space.
                if (!paragraph.empty() && paragraph.back().codepoint == ' ') continue;
                unit.text = " ";
                unit.codepoint = ' ';
            }
            paragraph.push_back(std::move(unit));
        }
        // This guards against a range in which every unit was dropped.
        if (!paragraph.empty()) paragraphs.push_back(std::move(paragraph));
    }
    return paragraphs;
}

std::string paragraph_text(const TokenizerParagraph& paragraph) {
    std::size_t size = 0;
    for (const TokenizerUnit& unit : paragraph) size += unit.text.size();
    std::string text;
    text.reserve(size);
    for (const TokenizerUnit& unit : paragraph) text += unit.text;
    return text;
}

}  // namespace quorvel::detail
