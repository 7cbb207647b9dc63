/*
 * Turns each paragraph's per-unit labels into sentences of single-word tokens, then builds a new
 * document over the original text. The first pass keeps a buffer of unit text and a start index j.
 * Any label other than inside closes a token from j to the labelled unit with surrounding spaces
 * trimmed, and a sentence-end label also closes the sentence, restarting token ids at 1. A second
 * pass walks every token in order and fills its spacing from the document's text between codepoint
 * offsets.
 */
#include "models/charlevel/tokenizer_decoder.hpp"

#include <algorithm>

#include "models/charlevel/tokenizer_labels.hpp"
#include "quorvel/models.hpp"

namespace quorvel::detail {
namespace {

// Tokens longer than this are replaced by "<UNK>", as the network never saw such a token whole.
constexpr std::size_t max_token_units = 1000;

// Only the first two bytes are compared, so "zh-Hant" and "ja_x" qualify; "z" or "" returns false.
bool drops_inner_spaces(const std::string& lang) {
    if (lang.size() < 2) return false;
    const std::string_view head(lang.data(), 2);
    return head == "zh" || head == "ja" || head == "ko";
}

// Offsets are codepoints, turned into byte offsets before slicing, so end must not lie before
// begin.
std::string text_between(const Document& document, std::uint32_t begin, std::uint32_t end) {
    const std::uint64_t from = document.byte_offset(begin);
    const std::uint64_t to = document.byte_offset(end);
    return document.text().substr(from, to - from);
}

}  // namespace

Document labels_to_document(const TokenizerOutputConfig& config, const Document& document,
                            const std::vector<TokenizerParagraph>& paragraphs,
                            const std::vector<std::vector<std::int64_t>>& labels) {
    if (labels.size() != paragraphs.size()) {
        throw TokenizerModelError("tokenizer paragraph and prediction counts disagree");
    }
    const bool colon_rule = config.shorthand == "la_ittb";
    const bool no_spaces = drops_inner_spaces(config.lang);

    std::vector<SentenceInput> sentences;
    for (std::size_t p = 0; p < paragraphs.size(); ++p) {
        const TokenizerParagraph& units = paragraphs[p];
        const std::vector<std::int64_t>& paragraph_labels = labels[p];
        SentenceInput sentence;
        std::int32_t k = 1;
        std::string buffer;
        std::size_t j = 0;
        for (std::size_t l = 0; l < units.size(); ++l) {
            const TokenizerUnit& unit = units[l];
            buffer += unit.text;
            // A paragraph with fewer labels than units treats the rest as inside. Any unlabelled
            // non-empty tail then reaches the unfinished-token error.
            std::int64_t label = l < paragraph_labels.size() ? paragraph_labels[l] : label_inside;
            if (colon_rule && (unit.codepoint == ':' || unit.codepoint == ';')) label = label_sentence_end;
            if (label == label_inside) continue;

            while (j <= l && units[j].codepoint == ' ') ++j;
            // Every unit from j to l was a space: for " ␣␣" labelled at l=1, j becomes 2 and
            // nothing is emitted.
            if (j > l) {
                // Only spaces: no token, and the label's sentence end is ignored with it.
                buffer.clear();
                j = l + 1;
                continue;
            }
            // For units " ab␣" with j=1 and l=3, last becomes 2. Offsets therefore cover "ab"
            // alone.
            std::size_t last = l;
            while (last > j && units[last].codepoint == ' ') --last;

            std::string text = buffer.substr(buffer.find_first_not_of(' '));
            if (no_spaces) text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
            // The count spans j..l, trailing spaces included: 1001 units become "<UNK>".
            if (l + 1 - j > max_token_units) text = "<UNK>";

            const bool mwt = label == label_mwt_end || label == label_mwt_sentence_end;
            // An empty text produces no token, and k does not advance.
            if (!text.empty()) {
                TokenInput token;
                token.id_start = k;
                token.id_end = k;
                token.text = text;
                token.start_char = units[j].offset;
                // The end is exclusive: one past the codepoint offset of the last non-space unit.
                token.end_char = units[last].offset + 1;
                if (mwt) token.misc = std::string(detail::kMultiWordMark);
                WordInput word;
                word.id = k;
                word.text = std::move(text);
                word.start_char = token.start_char;
                word.end_char = token.end_char;
                if (mwt) word.misc = std::string(detail::kMultiWordMark);
                token.words.push_back(std::move(word));
                sentence.tokens.push_back(std::move(token));
                ++k;
            }
            buffer.clear();
            j = l + 1;
            // A sentence closes only when it holds a token, so repeated end labels never create
            // empty sentences.
            if ((label == label_sentence_end || label == label_mwt_sentence_end) && !sentence.tokens.empty()) {
                sentences.push_back(std::move(sentence));
                sentence = SentenceInput();
                k = 1;
            }
        }
        // Text left in the buffer means units after the paragraph's last closing label.
        if (!buffer.empty()) throw TokenizerModelError("tokenizer prediction left an unfinished token");
        if (!sentence.tokens.empty()) sentences.push_back(std::move(sentence));
    }

    // Spacing from the document's own text: what lies before the first token, and between each token and
    // the next (blank lines included), across sentences and paragraphs.
    TokenInput* previous = nullptr;
    for (SentenceInput& sentence : sentences) {
        for (TokenInput& token : sentence.tokens) {
            if (previous == nullptr) {
                token.spaces_before = text_between(document, 0, *token.start_char);
            } else {
                previous->spaces_after = text_between(document, *previous->end_char, *token.start_char);
            }
            previous = &token;
        }
    }
    // The last token's trailing spacing runs to the end of the document.
    if (previous != nullptr) {
        previous->spaces_after = text_between(document, *previous->end_char,
                                              static_cast<std::uint32_t>(document.codepoint_count()));
    }

    Document result(document.text(), std::move(sentences));
    result.set_lang(config.language);
    return result;
}

}  // namespace quorvel::detail
