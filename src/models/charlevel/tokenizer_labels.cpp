/*
 * Adjusts a paragraph's predicted labels after the network runs. One rule makes the paragraph end
 * a sentence; the other keeps each address-matched run of units inside one token.
 */
#include "models/charlevel/tokenizer_labels.hpp"

#include <string>

#include "decode/text_patterns.hpp"

namespace quorvel::detail {

void force_sentence_end(std::vector<std::int64_t>& labels) {
    if (labels.empty()) return;
    std::int64_t& last = labels.back();
    if (last == label_inside || last == label_token_end) {
        last = label_sentence_end;
    } else if (last == label_mwt_end) {
        last = label_mwt_sentence_end;
    }
}

void apply_email_rule(const TokenizerParagraph& paragraph, std::vector<std::int64_t>& labels) {
    const std::string text = paragraph_text(paragraph);
    // Texts with neither '@' nor '.' skip the pattern scan entirely.
    if (text.empty() || text.find_first_of("@.") == std::string::npos) return;
    std::vector<float> marks(paragraph.size(), 0.0f);
    pattern_unit_mask(text, TokenizerPattern::address, marks);
    const std::size_t n = marks.size();
    std::size_t i = 0;
    while (i < n) {
        if (marks[i] == 0.0f) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < n && marks[j] != 0.0f) ++j;
        // For a marked run of units 4 to 9, labels 4 to 8 become 0, and label 9 becomes 1 only if
        // it was 0, so a predicted sentence end there is kept.
        for (std::size_t k = i; k + 1 < j; ++k) labels[k] = label_inside;
        if (labels[j - 1] == label_inside) labels[j - 1] = label_token_end;
        i = j;
    }
}

}  // namespace quorvel::detail
