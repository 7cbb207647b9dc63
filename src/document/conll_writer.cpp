/*
 * Serializes sentences of the column store as CoNLL-U text. Each sentence's stored comments come
 * first, with a sent_id line and a text line added when those comments lack them. Then comes one
 * line per token or word: multiword-token ranges precede their words, and empty nodes are merged
 * in by their id. Stored strings pass through one sanitizer that turns tabs and line breaks into
 * spaces, and absent or empty fields print as "_". Lines are joined by single newlines with no
 * trailing one, and the document form separates sentences with a blank line.
 */
#include "document/conll_writer.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "document/word_order.hpp"

namespace quorvel {

namespace detail {

// Copies the text in runs between special bytes, so a value with no tab, LF or CR is appended in a
// single call; e.g. "a\tb" becomes "a b".
void append_conll_text(std::string& out, std::string_view text) {
    std::size_t clean = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\t' || c == '\n' || c == '\r') {
            out.append(text.data() + clean, i - clean);
            out += ' ';
            clean = i + 1;
        }
    }
    out.append(text.data() + clean, text.size() - clean);
}

// Same underscore rule as append_field below, but the value comes back raw, without replacing tabs
// or line breaks.
std::string field_or_underscore(const StringPool& pool, std::uint32_t id) {
    if (id == absent_id) return "_";
    const std::string& value = pool.get(id);
    return value.empty() ? std::string("_") : value;
}

namespace {

void append_field(std::string& out, const StringPool& pool, std::uint32_t id) {
    if (id == absent_id) {
        out += '_';
        return;
    }
    const std::string& value = pool.get(id);
    if (value.empty()) {
        out += '_';
    } else {
        append_conll_text(out, value);
    }
}

void append_word_line(std::string& out, const DocumentStorage& storage, std::uint32_t row) {
    const auto& words = storage.words;
    const StringPool& pool = storage.pool;
    // ID column: an empty node prints as id.index, e.g. 5.1; a regular word has absent_int32 in
    // empty_index.
    out += std::to_string(words.id[row]);
    if (words.empty_index[row] != absent_int32) {
        out += '.';
        out += std::to_string(words.empty_index[row]);
    }
    out += '\t';
    append_conll_text(out, pool.get(words.text[row]));
    // LEMMA, UPOS, XPOS and FEATS, in CoNLL-U column order.
    for (const auto* column : {&words.lemma, &words.upos, &words.xpos, &words.feats}) {
        out += '\t';
        append_field(out, pool, (*column)[row]);
    }
    out += '\t';
    // An absent head prints "_"; head_cell refuses a real head equal to absent_int32, so the
    // marker is unambiguous.
    if (words.head[row] == absent_int32) {
        out += '_';
    } else {
        out += std::to_string(words.head[row]);
    }
    out += '\t';
    append_field(out, pool, words.deprel[row]);
    out += '\t';
    append_field(out, pool, words.deps[row]);
    out += '\t';

    // MISC: the word's misc, then its morphemes, joined by "|".
    bool any = false;
    const std::uint32_t misc = words.misc[row];
    if (misc != absent_id && !pool.get(misc).empty()) {
        append_conll_text(out, pool.get(misc));
        any = true;
    }
    const auto& morphemes = words.morphemes[row];
    // E.g. misc "SpaceAfter=No" with morphemes a and b gives "SpaceAfter=No|Morphemes=a,b".
    if (!morphemes.empty()) {
        if (any) out += '|';
        out += "Morphemes=";
        for (std::size_t m = 0; m < morphemes.size(); ++m) {
            if (m > 0) out += ',';
            append_conll_text(out, pool.get(morphemes[m]));
        }
        any = true;
    }
    // MISC is never left empty, so the line always ends in a value rather than a tab.
    if (!any) out += '_';
}

bool starts_with(const std::string& text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::memcmp(text.data(), prefix.data(), prefix.size()) == 0;
}

}  // namespace

std::string write_conll_word(const DocumentStorage& storage, std::uint32_t row) {
    std::string line;
    append_word_line(line, storage, row);
    return line;
}

// Appends one sentence's CoNLL-U text (no final newline).
void append_conll_sentence(std::string& out, const DocumentStorage& storage, std::uint32_t sentence) {
    const StringPool& pool = storage.pool;
    const auto& sentences = storage.sentences;
    const auto& tokens = storage.tokens;
    const auto& words = storage.words;

    bool has_sent_id = false;
    bool has_text = false;
    for (const std::uint32_t id : sentences.comments[sentence]) {
        const std::string& stored = pool.get(id);
        // Every comment line starts with "#": an empty comment becomes "#" and one without the mark gets
        // "# " in front, so that it can be neither a blank line inside the sentence nor a word line.
        std::string comment;
        if (stored.empty() || stored.front() != '#') comment = stored.empty() ? "#" : "# " + stored;
        const std::string& line = comment.empty() ? stored : comment;
        // The checks run on the normalized line, so a stored "sent_id = 7" without a mark, printed
        // as "# sent_id = 7", also suppresses the generated line.
        has_sent_id = has_sent_id || starts_with(line, "# sent_id");
        has_text = has_text || starts_with(line, "# text");
        append_conll_text(out, line);
        out += '\n';
    }
    if (!has_sent_id) {
        out += "# sent_id = ";
        const std::uint32_t sent_id = sentences.sent_id[sentence];
        if (sent_id == absent_id) {
            // With no stored id, the sentence's index in the document is used.
            out += std::to_string(sentence);
        } else {
            append_conll_text(out, pool.get(sent_id));
        }
        out += '\n';
    }
    const std::uint32_t text = sentences.text[sentence];
    if (!has_text && text != absent_id && !pool.get(text).empty()) {
        out += "# text = ";
        append_conll_text(out, pool.get(text));
        out += '\n';
    }

    // Sorts a copy, so the stored row list keeps its order; stable_sort keeps rows that compare
    // equal in stored order.
    std::vector<std::uint32_t> empty = sentences.empty_word_rows[sentence];
    std::stable_sort(empty.begin(), empty.end(),
                     [&words](std::uint32_t a, std::uint32_t b) { return word_order_less(words, a, b); });
    std::size_t cursor = 0;
    bool first_line = true;
    // Writes the separator before every line but the first, which leaves the sentence without a
    // trailing newline.
    auto begin_line = [&]() {
        if (!first_line) out += '\n';
        first_line = false;
    };

    // token_prefix holds prefix offsets: this sentence's tokens run from token_prefix[sentence] up
    // to token_prefix[sentence + 1].
    for (std::uint32_t t = sentences.token_prefix[sentence]; t < sentences.token_prefix[sentence + 1]; ++t) {
        const std::int32_t id_start = tokens.id_start[t];
        // An empty node with id k follows word k, so it is written before the first token starting
        // above k; e.g. 3.1 goes out after word 3 and before token 4.
        while (cursor < empty.size() && words.id[empty[cursor]] < id_start) {
            begin_line();
            append_word_line(out, storage, empty[cursor++]);
        }
        // A range token such as 4-5 gets its own line ahead of its words, with only FORM and MISC
        // filled.
        if (id_start != tokens.id_end[t]) {
            begin_line();
            out += std::to_string(id_start);
            out += '-';
            out += std::to_string(tokens.id_end[t]);
            out += '\t';
            append_conll_text(out, pool.get(tokens.text[t]));
            out += "\t_\t_\t_\t_\t_\t_\t_\t";
            append_field(out, pool, tokens.misc[t]);
        }
        for (std::uint32_t w = tokens.first_word[t]; w < tokens.word_end[t]; ++w) {
            begin_line();
            append_word_line(out, storage, w);
        }
    }
    // Empty nodes whose id is not below any token start go after the last word.
    while (cursor < empty.size()) {
        begin_line();
        append_word_line(out, storage, empty[cursor++]);
    }
}

}  // namespace detail

std::string Sentence::to_conll() const {
    check();
    std::string out;
    detail::append_conll_sentence(out, *storage_, row_);
    return out;
}

std::string Document::to_conll() const {
    std::string out;
    const std::size_t count = storage_->sentences.size();
    for (std::size_t s = 0; s < count; ++s) {
        // Sentences carry no final newline, so two newlines leave exactly one blank line between
        // them.
        if (s > 0) out += "\n\n";
        detail::append_conll_sentence(out, *storage_, static_cast<std::uint32_t>(s));
    }
    return out;
}

}  // namespace quorvel
