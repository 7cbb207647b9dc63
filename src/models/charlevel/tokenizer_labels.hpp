#pragma once
// Rules applied to the network's labels of a paragraph.

#include <cstdint>
#include <vector>

#include "models/charlevel/tokenizer_units.hpp"

namespace quorvel::detail {

// Label values: what follows a unit.
enum : std::int64_t {
    label_inside = 0,
    label_token_end = 1,
    label_sentence_end = 2,
    label_mwt_end = 3,
    label_mwt_sentence_end = 4,
};

// A paragraph always ends a sentence: the last label 0 or 1 becomes 2, 3 becomes 4.
void force_sentence_end(std::vector<std::int64_t>& labels);

// Keeps every e-mail or web address inside one token: no boundary inside a matched run of units, and its
// last unit ends a token (a predicted sentence end or multi-word mark there is kept).
void apply_email_rule(const TokenizerParagraph& paragraph, std::vector<std::int64_t>& labels);

}  // namespace quorvel::detail
