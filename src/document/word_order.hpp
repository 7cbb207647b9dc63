#pragma once
// The CoNLL-U order of words: by id, then by empty index (regular words,
// whose empty index is the smallest int32, come before their empty words).

#include <cstdint>

#include "quorvel/document.hpp"

namespace quorvel::detail {

inline bool word_order_less(const DocumentStorage::WordTable& words, std::uint32_t a, std::uint32_t b) {
    if (words.id[a] != words.id[b]) return words.id[a] < words.id[b];
    return words.empty_index[a] < words.empty_index[b];
}

}  // namespace quorvel::detail
