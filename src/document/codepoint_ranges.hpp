#pragma once
// The one lookup over sorted code-point range tables: every Unicode class test of the engine (case,
// digits, whitespace, the subword tokenizers' classes) goes through it.

#include <cstddef>
#include <cstdint>

namespace quorvel::detail {

// Inclusive range of code points; a table's ranges are disjoint, do not touch and are sorted ascending.
struct CodepointRange {
    std::uint32_t first;
    std::uint32_t last;
};

// Binary search for the last range whose first code point is not above c; it holds c when its last code
// point is not below c.
inline bool in_ranges(const CodepointRange* table, std::size_t count, std::uint32_t c) noexcept {
    std::size_t low = 0;
    std::size_t high = count;  // the answer is below `high`: ranges [low, high) start at or below c
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (table[middle].first <= c) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low > 0 && table[low - 1].last >= c;
}

template <std::size_t N>
bool in_ranges(const CodepointRange (&table)[N], std::uint32_t c) noexcept {
    return in_ranges(table, N, c);
}

}  // namespace quorvel::detail
