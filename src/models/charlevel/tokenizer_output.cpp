// From the network's labels to documents: paragraphs labelled in windows and packed batches, the rules
// applied to a paragraph's labels, their sentences and tokens, and the entry points on one document, one
// paragraph's labels and a batch of documents.

#include "models/charlevel/tokenizer_output.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "decode/text_patterns.hpp"
#include "models/charlevel/tokenizer_impl.hpp"
#include "nn/length_batches.hpp"
#include "quorvel/models.hpp"

namespace quorvel::detail {
namespace {

// Tokens longer than this are replaced by "<UNK>", as the network never saw such a token whole.
constexpr std::size_t max_token_units = 1000;

bool drops_inner_spaces(const std::string& lang) {
    if (lang.size() < 2) return false;
    const std::string_view head(lang.data(), 2);
    return head == "zh" || head == "ja" || head == "ko";
}

// Both positions go through document.byte_offset, and the result is the document's text from the
// first byte offset up to the second; begin must not come after end.
std::string text_between(const Document& document, std::uint32_t begin, std::uint32_t end) {
    const std::uint64_t from = document.byte_offset(begin);
    const std::uint64_t to = document.byte_offset(end);
    return document.text().substr(from, to - from);
}

}  // namespace

// Only the last label can change, and an empty vector is left alone. For example, {1, 0, 1}
// becomes {1, 0, 2} and {0, 3} becomes {0, 4}, while a last label of 2 or 4 stays as it is.
void force_sentence_end(std::vector<std::int64_t>& labels) {
    if (labels.empty()) return;
    std::int64_t& last = labels.back();
    if (last == label_inside || last == label_token_end) {
        last = label_sentence_end;
    } else if (last == label_mwt_end) {
        last = label_mwt_sentence_end;
    }
}

// Expects at least one label per unit of the paragraph, because labels are indexed by unit
// position. Text with neither '@' nor '.' returns before the pattern is run, and the labels are
// left unchanged.
void apply_email_rule(const TokenizerParagraph& paragraph, std::vector<std::int64_t>& labels) {
    const std::string text = paragraph_text(paragraph);
    if (text.empty() || text.find_first_of("@.") == std::string::npos) return;
    std::vector<float> marks(paragraph.size(), 0.0f);
    // One mark per unit: a nonzero mark puts the unit inside a match, and each maximal run of such
    // units is handled as one address below.
    pattern_unit_mask(text, TokenizerPattern::address, marks);
    const std::size_t n = marks.size();
    std::size_t i = 0;
    while (i < n) {
        if (marks[i] == 0.0f) {
            ++i;
            continue;
        }
        // j stops one past the run's last marked unit, so the run is [i, j).
        std::size_t j = i;
        while (j < n && marks[j] != 0.0f) ++j;
        // Every unit of the run except the last is forced to inside. For a run over units 4 to 9,
        // labels 4 to 8 become 0.
        for (std::size_t k = i; k + 1 < j; ++k) labels[k] = label_inside;
        // The last unit is raised to a token end only if it was inside. A predicted 2, 3 or 4
        // there is kept, so an address can still close a sentence.
        if (labels[j - 1] == label_inside) labels[j - 1] = label_token_end;
        i = j;
    }
}

// Paragraphs are walked unit by unit. Unit texts pile up in a buffer until a label other than
// inside closes a token. Each paragraph starts a new sentence, and token ids restart at 1 in each
// sentence.
Document labels_to_document(const TokenizerOutputConfig& config, const Document& document,
                            const std::vector<TokenizerParagraph>& paragraphs,
                            const std::vector<std::vector<std::int64_t>>& labels) {
    if (labels.size() != paragraphs.size()) {
        throw TokenizerModelError("tokenizer paragraph and prediction counts disagree");
    }
    // Only the exact shorthand "la_ittb" turns this rule on.
    const bool colon_rule = config.shorthand == "la_ittb";
    const bool no_spaces = drops_inner_spaces(config.lang);

    std::vector<SentenceInput> sentences;
    for (std::size_t p = 0; p < paragraphs.size(); ++p) {
        const TokenizerParagraph& units = paragraphs[p];
        const std::vector<std::int64_t>& paragraph_labels = labels[p];
        SentenceInput sentence;
        // k is the 1-based id that the next token of the current sentence gets.
        std::int32_t k = 1;
        std::string buffer;
        // j is the first unit of the token being built; the units before it are already used.
        std::size_t j = 0;
        for (std::size_t l = 0; l < units.size(); ++l) {
            const TokenizerUnit& unit = units[l];
            buffer += unit.text;
            // A unit past the end of its paragraph's labels counts as inside, so its text stays in
            // the buffer for the check after the loop.
            std::int64_t label = l < paragraph_labels.size() ? paragraph_labels[l] : label_inside;
            // This overrides the network even in the middle of a token. "a:b" ends "a:" at the
            // colon, closes the sentence there, and starts the next sentence with "b".
            if (colon_rule && (unit.codepoint == ':' || unit.codepoint == ';')) label = label_sentence_end;
            if (label == label_inside) continue;

            while (j <= l && units[j].codepoint == ' ') ++j;
            // Every unit from j to l is a space.
            if (j > l) {
                // Only spaces: no token, and the label's sentence end is ignored with it.
                buffer.clear();
                j = l + 1;
                continue;
            }
            // The end offset leaves out trailing spaces. The start offset was already moved past
            // the leading ones.
            std::size_t last = l;
            while (last > j && units[last].codepoint == ' ') --last;

            // Leading spaces are cut from the text, to match the start offset taken from unit j.
            std::string text = buffer.substr(buffer.find_first_not_of(' '));
            // For zh, ja or ko, a token text such as "New York" becomes "NewYork".
            if (no_spaces) text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
            // The span counts units from the first non-space unit to the labelled one. With j = 10
            // and l = 1010 it is 1001, which is over the limit, so the text becomes "<UNK>". The
            // offsets still cover the real span.
            if (l + 1 - j > max_token_units) text = "<UNK>";

            const bool mwt = label == label_mwt_end || label == label_mwt_sentence_end;
            // An empty text adds no token and does not advance k. The buffer is still cleared
            // below, and a sentence end still applies to the tokens already gathered.
            if (!text.empty()) {
                TokenInput token;
                token.id_start = k;
                token.id_end = k;
                token.text = text;
                token.start_char = units[j].offset;
                // end_char is exclusive: one past the offset of the last non-space unit.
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
            // A sentence end is ignored while the sentence has no tokens, so no empty sentence is
            // ever pushed.
            if ((label == label_sentence_end || label == label_mwt_sentence_end) && !sentence.tokens.empty()) {
                sentences.push_back(std::move(sentence));
                sentence = SentenceInput();
                k = 1;
            }
        }
        // Text left after a paragraph's last non-inside label has no token to go into. Labels
        // passed through force_sentence_end always end with a boundary.
        if (!buffer.empty()) throw TokenizerModelError("tokenizer prediction left an unfinished token");
        // Tokens after the last sentence end still form a sentence, so a paragraph's tail is kept.
        if (!sentence.tokens.empty()) sentences.push_back(std::move(sentence));
    }

    // Spacing from the document's own text: what lies before the first token, and between each token and
    // the next (blank lines included), across sentences and paragraphs.
    TokenInput* previous = nullptr;
    for (SentenceInput& sentence : sentences) {
        for (TokenInput& token : sentence.tokens) {
            if (previous == nullptr) {
                // The first token takes everything before it. In "  Hi." with the first token at
                // codepoint 2, spaces_before is the two spaces.
                token.spaces_before = text_between(document, 0, *token.start_char);
            } else {
                previous->spaces_after = text_between(document, *previous->end_char, *token.start_char);
            }
            previous = &token;
        }
    }
    // The last token takes everything from its end to the end of the text.
    if (previous != nullptr) {
        previous->spaces_after = text_between(document, *previous->end_char,
                                              static_cast<std::uint32_t>(document.codepoint_count()));
    }

    // The result's language comes from config.language, the bundle's language, not from
    // config.lang.
    Document result(document.text(), std::move(sentences));
    result.set_lang(config.language);
    return result;
}

}  // namespace quorvel::detail

namespace quorvel {
namespace {

// The network sees at most this many units at once: longer paragraphs are labelled alone, in windows;
// shorter ones share packed batches.
constexpr std::size_t window_units = 1000;

}  // namespace

// Each window is labelled as a separate single sequence. Take n = 2500: the first window covers
// units 0 to 999 and is cut after its last sentence end, say at unit 879, so t becomes 880. The
// second covers 880 to 1879; with a cut after unit 1829, t becomes 1830. The last window, 1830 to
// 2499, is kept whole.
std::vector<std::int64_t> TokenizerPlan::Impl::predict_paragraph(const detail::TokenizerParagraph& paragraph) const {
    const std::size_t n = paragraph.size();
    std::vector<std::int64_t> labels;
    // An empty paragraph gives no labels, and the network is not called.
    if (n == 0) return labels;
    // Features and ids see the whole paragraph, whatever window a unit lands in.
    const std::vector<float> feats = detail::paragraph_features(features, paragraph);
    const std::vector<std::int64_t> ids = unit_id_list(paragraph);
    const auto feat_dim = static_cast<std::size_t>(features.feat_dim);
    labels.reserve(n);
    std::size_t t = 0;
    while (t < n) {
        const std::size_t l = std::min(n - t, window_units);
        const std::vector<std::int64_t> window =
            network.labels(ids.data() + t, feats.data() + t * feat_dim, 1, static_cast<std::int64_t>(l), nullptr);
        // Only a window that does not reach the paragraph's end is cut. If it has no sentence end,
        // c stays l and the whole window is kept.
        if (t + window_units < n) {
            // Cut after the window's last sentence end, so the next window starts a sentence from zero states.
            std::size_t c = l;
            for (std::size_t j = l; j-- > 0;) {
                if (window[j] == detail::label_sentence_end || window[j] == detail::label_mwt_sentence_end) {
                    c = j + 1;
                    break;
                }
            }
            labels.insert(labels.end(), window.begin(), window.begin() + static_cast<std::ptrdiff_t>(c));
            t += c;
        } else {
            labels.insert(labels.end(), window.begin(), window.end());
            t += l;
        }
    }
    // The sentence end is forced first. The address rule only raises an inside label, so the final
    // 2 or 4 survives it.
    detail::force_sentence_end(labels);
    detail::apply_email_rule(paragraph, labels);
    return labels;
}

// Sequences run longest first, and batch.order[k] gives the argument position of sorted row k.
// Results come back in argument order.
std::vector<std::vector<std::int64_t>> TokenizerPlan::Impl::predict_batch(
    const std::vector<const detail::TokenizerParagraph*>& paragraphs) const {
    std::vector<std::vector<std::int64_t>> results(paragraphs.size());
    if (paragraphs.empty()) return results;
    const detail::TokenizerBatch batch = batch_inputs(paragraphs);
    const std::size_t length = batch.length;
    const std::vector<std::int64_t> labels =
        network.labels(batch.ids.data(), batch.features.data(), static_cast<std::int64_t>(paragraphs.size()),
                       static_cast<std::int64_t>(length), batch.lengths.data());
    for (std::size_t k = 0; k < paragraphs.size(); ++k) {
        const auto begin = labels.begin() + static_cast<std::ptrdiff_t>(k * length);
        // Only the first lengths[k] labels of a row belong to its paragraph; the rest cover
        // padding.
        std::vector<std::int64_t> row(begin, begin + batch.lengths[k]);
        detail::force_sentence_end(row);
        detail::apply_email_rule(*paragraphs[batch.order[k]], row);
        results[batch.order[k]] = std::move(row);
    }
    return results;
}

// The paragraphs vector lives until the call returns, so the pointers taken from it stay valid for
// labelling.
Document TokenizerPlan::process(const Document& document) const {
    const std::vector<detail::TokenizerParagraph> paragraphs = impl_->split(document.text());
    std::vector<const detail::TokenizerParagraph*> numbered;
    numbered.reserve(paragraphs.size());
    for (const detail::TokenizerParagraph& paragraph : paragraphs) numbered.push_back(&paragraph);
    // Each paragraph's labels are those it gets alone: the network computes every sequence of a batch by
    // itself, so batching only saves time.
    return detail::labels_to_document(impl_->output, document, paragraphs, impl_->label_paragraphs(numbered));
}

// A single paragraph always goes through predict_paragraph, windows included, and is never
// batched. No paragraph gives an empty result, and more than one throws.
std::vector<std::int64_t> TokenizerPlan::predict_labels(const std::string& text) const {
    const std::vector<detail::TokenizerParagraph> paragraphs = impl_->split(text);
    if (paragraphs.size() > 1) {
        throw TokenizerModelError("predict_labels expects text containing one tokenizer paragraph");
    }
    if (paragraphs.empty()) return {};
    return impl_->predict_paragraph(paragraphs.front());
}

std::vector<Document> TokenizerPlan::process_bulk(const std::vector<Document>& documents) const {
    return impl_->process_bulk(documents);
}

// Paragraphs longer than a window are labelled one at a time. The rest are grouped by
// nn::length_batches, where batches.order[i] indexes shorter and units, and results[i - begin(b)]
// lines up with the batch's i-th entry.
std::vector<std::vector<std::int64_t>> TokenizerPlan::Impl::label_paragraphs(
    const std::vector<const detail::TokenizerParagraph*>& numbered) const {
    std::vector<std::vector<std::int64_t>> labels(numbered.size());
    // The network computes each sequence of a batch by itself, so batches may be formed freely: the
    // paragraphs of at most 1000 units, longest first, batch_size at a time, run in near lockstep.
    std::vector<std::size_t> shorter;
    std::vector<std::size_t> units;
    for (std::size_t number = 0; number < numbered.size(); ++number) {
        if (numbered[number]->size() <= window_units) {
            shorter.push_back(number);
            units.push_back(numbered[number]->size());
        } else {
            labels[number] = predict_paragraph(*numbered[number]);
        }
    }
    const nn::LengthBatches batches = nn::length_batches(units, static_cast<std::size_t>(batch_size));
    std::vector<const detail::TokenizerParagraph*> batch;
    for (std::size_t b = 0; b < batches.count(); ++b) {
        batch.clear();
        for (std::size_t i = batches.begin(b); i < batches.end(b); ++i) {
            batch.push_back(numbered[shorter[batches.order[i]]]);
        }
        std::vector<std::vector<std::int64_t>> results = predict_batch(batch);
        for (std::size_t i = batches.begin(b); i < batches.end(b); ++i) {
            labels[shorter[batches.order[i]]] = std::move(results[i - batches.begin(b)]);
        }
    }
    return labels;
}

// The paragraphs of all documents are labelled together and then handed back in the order they
// were numbered.
std::vector<Document> TokenizerPlan::Impl::process_bulk(const std::vector<Document>& documents) const {
    std::vector<std::vector<detail::TokenizerParagraph>> paragraphs;
    // Reserving keeps the outer vector from reallocating while pointers to its paragraphs are
    // collected.
    paragraphs.reserve(documents.size());
    std::vector<const detail::TokenizerParagraph*> numbered;
    for (const Document& document : documents) {
        paragraphs.push_back(split(document.text()));
        for (const detail::TokenizerParagraph& paragraph : paragraphs.back()) numbered.push_back(&paragraph);
    }
    std::vector<std::vector<std::int64_t>> labels = label_paragraphs(numbered);

    std::vector<Document> results;
    results.reserve(documents.size());
    std::size_t next = 0;
    for (std::size_t d = 0; d < documents.size(); ++d) {
        std::vector<std::vector<std::int64_t>> document_labels;
        document_labels.reserve(paragraphs[d].size());
        // next walks the labels in numbering order, so document d gets exactly its own paragraphs'
        // labels.
        for (std::size_t p = 0; p < paragraphs[d].size(); ++p) document_labels.push_back(std::move(labels[next++]));
        results.push_back(detail::labels_to_document(output, documents[d], paragraphs[d], document_labels));
    }
    return results;
}

}  // namespace quorvel
