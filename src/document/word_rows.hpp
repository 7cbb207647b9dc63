#pragma once
// Appending one row to the word table, shared by building and empty words.

#include <cstdint>

#include "quorvel/document.hpp"

namespace quorvel::detail {

// Checks the head and interns every string of the record first and only then
// appends one cell to every word column, so a refused head or a full pool
// leaves the table unchanged.
void append_word_row(DocumentStorage& storage, std::uint32_t sentence, std::uint32_t token, const WordInput& word,
                     std::int32_t empty_index, std::uint32_t start_char, std::uint32_t end_char);

}  // namespace quorvel::detail
