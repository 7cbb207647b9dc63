#pragma once
// From the network's labels to documents: what a label says follows a unit, the rules applied to a
// paragraph's labels, and the sentences and tokens they make.

#include <cstdint>
#include <string>
#include <vector>

#include "models/charlevel/tokenizer_units.hpp"
#include "quorvel/document.hpp"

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

struct TokenizerOutputConfig {
    std::string shorthand;  // "la_ittb" makes every colon and semicolon end a sentence
    std::string lang;       // zh, ja and ko (first two bytes) drop the spaces inside tokens
    std::string language;   // the bundle's language, given to every result
};

// A new document over a copy of the document's text: one sentence record list built from the paragraphs'
// labels (one list per paragraph), one word per token, "MWT=Yes" on multi-word tokens.
Document labels_to_document(const TokenizerOutputConfig& config, const Document& document,
                            const std::vector<TokenizerParagraph>& paragraphs,
                            const std::vector<std::vector<std::int64_t>>& labels);

}  // namespace quorvel::detail
