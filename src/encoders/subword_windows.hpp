#pragma once
// How a transformer covers a subword sequence longer than it accepts: overlapping windows of at most the
// model's maximum length, each later window dropping the rows its predecessor already computed with more
// left context; and which rows represent the words. Plain numbers in and out, no tensors.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel::detail {

// One model run over ids [begin, end); its first `dropped` rows are not kept.
struct SubwordWindow {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t dropped = 0;
};

// The runs that cover `count` ids (count > 0) for a model of `max_length` ids: one run when they fit, else
// windows with a stride of max(max_length - 20, max_length / 2), stopping after the one that reaches the
// end. Throws TransformerError when that stride is 4 or less.
std::vector<SubwordWindow> subword_windows(std::size_t count, std::size_t max_length);

// The sequence positions that represent the words: the first position when keep_endpoints, then each word's
// last subword (the last position whose word index is that word), then the last position when
// keep_endpoints. Word indices outside [0, word_count) are special ids and belong to no word. Throws
// TransformerError for a word without any subword.
std::vector<std::int64_t> word_positions(const std::vector<std::int64_t>& word_ids, std::size_t word_count,
                                         bool keep_endpoints);

}  // namespace quorvel::detail
