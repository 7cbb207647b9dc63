#pragma once
// Turning a paragraph's units and labels into sentences and tokens.

#include <cstdint>
#include <string>
#include <vector>

#include "models/charlevel/tokenizer_units.hpp"
#include "quorvel/document.hpp"

namespace quorvel::detail {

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
