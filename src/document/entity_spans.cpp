/*
 * Derives named-entity spans from per-token NER tags, one sentence at a time. Each rebuild clears
 * the span table and span_prefix and fills them again. A tag is read as a prefix byte and a type.
 * B starts a span that may grow, while any other prefix except O makes a span of one token. Span
 * text is the text slice when offsets allow, otherwise the joined token texts.
 */
#include <string>
#include <string_view>

#include "quorvel/document.hpp"

namespace quorvel {

namespace {

// A tag opens something when it reads "P-TYPE": a prefix byte, a hyphen and a
// non-empty type.
struct Tag {
    bool valid = false;
    char prefix = 0;
    std::string_view type;
};

Tag read_tag(const StringPool& pool, std::uint32_t id) {
    if (id == absent_id) return {};
    const std::string& text = pool.get(id);
    // At least three bytes with a hyphen second, as in "B-PER"; a bare "O" is invalid and gets
    // skipped.
    if (text.size() < 3 || text[1] != '-') return {};
    return {true, text[0], std::string_view(text).substr(2)};
}

}  // namespace

void DocumentStorage::rebuild_entities() {
    spans = SpanTable{};
    // span_prefix starts at 0 and gains one entry per sentence.
    sentences.span_prefix.assign(1, 0);
    const std::size_t codepoints = text.codepoint_count();
    for (std::size_t s = 0; s < sentences.size(); ++s) {
        const std::uint32_t sentence_end = sentences.token_prefix[s + 1];
        std::uint32_t j = sentences.token_prefix[s];
        while (j < sentence_end) {
            const Tag tag = read_tag(pool, tokens.ner[j]);
            if (!tag.valid || tag.prefix == 'O') {
                ++j;
                continue;
            }
            std::uint32_t k = j + 1;
            if (tag.prefix == 'B') {
                while (k < sentence_end) {
                    const Tag next = read_tag(pool, tokens.ner[k]);
                    if (!next.valid || next.type != tag.type) break;
                    if (next.prefix == 'I') {
                        ++k;
                        continue;
                    }
                    if (next.prefix == 'E' || next.prefix == 'L') ++k;
                    break;
                }
            }
            // A span of tokens [j, k).
            const std::string type(tag.type);
            const std::uint32_t last = k - 1;
            const std::uint32_t start = tokens.start_char[j];
            const std::uint32_t end = tokens.end_char[last];
            std::uint32_t span_text = 0;
            // The original text is used when the offsets are usable; otherwise the token texts are
            // joined with their spaces_before.
            if (start != absent_offset && end != absent_offset && start <= end && end <= codepoints) {
                span_text = pool.intern(text.slice(start, end));
            } else {
                std::string joined = pool.get(tokens.text[j]);
                for (std::uint32_t t = j + 1; t < k; ++t) {
                    joined += pool.get(tokens.spaces_before[t]);
                    joined += pool.get(tokens.text[t]);
                }
                span_text = pool.intern(joined);
            }
            const std::uint32_t type_id = pool.intern(type);
            spans.sentence.push_back(static_cast<std::uint32_t>(s));
            spans.first_token.push_back(j);
            spans.token_end.push_back(k);
            spans.first_word.push_back(tokens.first_word[j]);
            spans.word_end.push_back(tokens.word_end[last]);
            spans.text.push_back(span_text);
            spans.type.push_back(type_id);
            // Offsets are stored as they are, absent sentinels included.
            spans.start_char.push_back(start);
            spans.end_char.push_back(end);
            // Scanning resumes after the span, so spans never overlap.
            j = k;
        }
        sentences.span_prefix.push_back(static_cast<std::uint32_t>(spans.size()));
    }
}

}  // namespace quorvel
