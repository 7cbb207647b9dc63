#pragma once
// Conversions between optional values and the column store's sentinels.

#include <cstdint>
#include <optional>
#include <stdexcept>

#include "quorvel/document.hpp"

namespace quorvel::detail {

inline std::int8_t flag_cell(const std::optional<bool>& value) {
    if (!value) return absent_flag;
    return *value ? 1 : 0;
}

inline std::optional<bool> flag_value(std::int8_t cell) {
    if (cell < 0) return std::nullopt;
    return cell > 0;
}

inline std::uint32_t offset_cell(const std::optional<std::uint32_t>& value) {
    return value ? *value : absent_offset;
}

inline std::optional<std::uint32_t> offset_value(std::uint32_t cell) {
    if (cell == absent_offset) return std::nullopt;
    return cell;
}

inline std::int32_t int_cell(const std::optional<std::int32_t>& value) { return value ? *value : absent_int32; }

// A head as stored: the smallest 32-bit integer is the column's "no head" marker, so it is refused instead of
// being read back as absent.
inline std::int32_t head_cell(const std::optional<std::int32_t>& head) {
    if (head && *head == absent_int32) throw std::invalid_argument("a word head cannot be -2147483648");
    return int_cell(head);
}

inline std::optional<std::int32_t> int_value(std::int32_t cell) {
    if (cell == absent_int32) return std::nullopt;
    return cell;
}

}  // namespace quorvel::detail
