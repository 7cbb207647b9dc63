// The encoder-decoder's predictions: one word greedily or with a beam, lists in length-sorted batches, and
// decoded units as text.

#include <cstddef>
#include <string>
#include <unordered_map>

#include "models/seq2seq/seq2seq_impl.hpp"
#include "nn/length_batches.hpp"

namespace quorvel {
namespace {

// The units joined: vocabulary units as spelled (special units included), extended ids as the characters
// they stand for, anything else as the unknown unit.
std::string output_text(const detail::UnitVocab& chars, const detail::EncodedSource& source,
                        const std::vector<std::int64_t>& units) {
    const auto known = static_cast<std::int64_t>(chars.id2unit.size());
    const auto extended = known + static_cast<std::int64_t>(source.oov.size());
    std::string text;
    for (const std::int64_t id : units) {
        if (id >= 0 && id < known) {
            text += chars.id2unit[static_cast<std::size_t>(id)];
        } else if (id >= known && id < extended) {
            text += source.oov[static_cast<std::size_t>(id - known)];
        } else {
            text += detail::kSeq2SeqSpecialUnits[detail::kSeq2SeqUnknown];
        }
    }
    return text;
}

struct DistinctWords {
    std::vector<std::size_t> first;  // per distinct word, the input index of its first appearance
    std::vector<std::size_t> of;     // per input word, its distinct word
};

DistinctWords distinct_words(const std::vector<std::string>& texts,
                             const std::vector<std::optional<std::string>>& tags, bool tagged) {
    DistinctWords distinct;
    distinct.of.resize(texts.size());
    std::unordered_map<std::string, std::size_t> index;
    index.reserve(texts.size());
    std::string key;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        key.clear();
        if (tagged) {
            // The tag's length goes first, so that no tag and text run into another pair's.
            const std::optional<std::string>& tag = tags[i];
            if (tag) {
                key += std::to_string(tag->size());
                key += ':';
                key += *tag;
            } else {
                key += '-';
            }
        }
        key += texts[i];
        const auto [at, added] = index.try_emplace(key, distinct.first.size());
        if (added) distinct.first.push_back(i);
        distinct.of[i] = at->second;
    }
    return distinct;
}

}  // namespace

std::int64_t Seq2SeqPlan::Impl::beam_width(std::optional<std::int64_t> beam) const {
    const std::int64_t width = beam.value_or(beam_size);
    if (width <= 0) throw Seq2SeqModelError("beam size must be positive");
    return width;
}

Seq2SeqPrediction Seq2SeqPlan::Impl::predict(const std::string& text, const std::optional<std::string>& tag,
                                             std::optional<std::int64_t> beam, bool forbid_unk) const {
    const detail::EncodedSource source = detail::encode_source(char_vocab, text);
    std::optional<std::int64_t> tag_ids;
    if (pos) tag_ids = tag_id(tag);
    const std::int64_t width = beam_width(beam);
    detail::Seq2SeqDecoded decoded;
    if (width == 1) {
        std::vector<std::int64_t> tags;
        if (tag_ids) tags.push_back(*tag_ids);
        decoded = std::move(network.greedy({&source.ids}, tags, forbid_unk).front());
    } else {
        decoded = network.beam(source.ids, tag_ids, width, forbid_unk);
    }
    return {output_text(char_vocab, source, decoded.units), decoded.edit};
}

std::vector<Seq2SeqPrediction> Seq2SeqPlan::Impl::predict_many(const std::vector<std::string>& texts,
                                                               const std::vector<std::optional<std::string>>& tags,
                                                               std::optional<std::int64_t> beam,
                                                               bool forbid_unk) const {
    if (texts.size() != tags.size()) throw Seq2SeqModelError("seq2seq text and POS batches must have equal lengths");
    const std::int64_t width = beam_width(beam);
    std::vector<Seq2SeqPrediction> results(texts.size());
    if (width > 1) {
        for (std::size_t i = 0; i < texts.size(); ++i) results[i] = predict(texts[i], tags[i], width, forbid_unk);
        return results;
    }

    // A word's prediction depends on its text and, in a tagged bundle, its tag alone, and a row's arithmetic
    // is the same in any batch: so each distinct word is decoded once. Distinct words keep the order of their
    // first appearance, so the first invalid text is still the first in input order.
    const DistinctWords distinct = distinct_words(texts, tags, pos);
    std::vector<detail::EncodedSource> sources;
    sources.reserve(distinct.first.size());
    std::vector<std::size_t> lengths;
    lengths.reserve(distinct.first.size());
    for (const std::size_t i : distinct.first) {
        sources.push_back(detail::encode_source(char_vocab, texts[i]));
        lengths.push_back(sources.back().ids.size());
    }
    std::vector<Seq2SeqPrediction> predictions(distinct.first.size());
    const nn::LengthBatches batches = nn::length_batches(lengths, static_cast<std::size_t>(batch_size));
    std::vector<const std::vector<std::int64_t>*> run;
    std::vector<std::int64_t> run_tags;
    for (std::size_t b = 0; b < batches.count(); ++b) {
        run.clear();
        run_tags.clear();
        for (std::size_t k = batches.begin(b); k < batches.end(b); ++k) {
            const std::size_t d = batches.order[k];
            run.push_back(&sources[d].ids);
            if (pos) run_tags.push_back(tag_id(tags[distinct.first[d]]));
        }
        std::vector<detail::Seq2SeqDecoded> decoded = network.greedy(run, run_tags, forbid_unk);
        for (std::size_t k = batches.begin(b); k < batches.end(b); ++k) {
            const std::size_t d = batches.order[k];
            detail::Seq2SeqDecoded& row = decoded[k - batches.begin(b)];
            predictions[d] = {output_text(char_vocab, sources[d], row.units), row.edit};
        }
    }
    for (std::size_t i = 0; i < texts.size(); ++i) results[i] = predictions[distinct.of[i]];
    return results;
}

}  // namespace quorvel
