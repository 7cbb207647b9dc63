// Lemmas: dictionaries first when asked, then the encoder-decoder and its corrections; words one by one or
// in one batch, and documents written word by word or in one batch.

#include <cstddef>
#include <string_view>
#include <utility>

#include "document/unicode.hpp"
#include "models/seq2seq/lemma_impl.hpp"
#include "models/seq2seq/seq2seq_inputs.hpp"
#include "models/write_in_order.hpp"

namespace quorvel {
namespace {

// Used as the tag key when a word has no tag, and as the lemma whenever the result would otherwise
// be empty.
constexpr std::string_view kNoValue = "_";

// Matches any of the special units as a substring anywhere in the text, not only as the whole
// text.
bool holds_special_unit(const std::string& text) {
    for (std::string_view unit : detail::kSeq2SeqSpecialUnits) {
        if (text.find(unit) != std::string::npos) return true;
    }
    return false;
}

// The text and universal tag of every word, appended in order.
void append_words(const WordSequence& words, std::vector<std::string>& texts,
                  std::vector<std::optional<std::string>>& tags) {
    // Appends without clearing, so process_bulk can gather many documents into one pair of vectors
    // whose positions match word order.
    for (const Word& word : words) {
        texts.push_back(word.text());
        tags.push_back(word.upos());
    }
}

}  // namespace

LemmaPlan::Impl::Lookup LemmaPlan::Impl::look_up(const std::string& word, const std::optional<std::string>& upos) const {
    // When caseless, the key is lower-cased, and that same key goes to the dictionaries, the
    // encoder-decoder and correct. Edit class 1 therefore yields the lowered word.
    Lookup lookup{caseless ? detail::unicode_lower(word) : word, upos.value_or(std::string(kNoValue)), std::nullopt};
    if (dict_only || ensemble_dict) {
        // The word's own tag is tried first, then the "*" dictionary; the first hit wins, and an
        // empty stored lemma becomes "_".
        for (const std::string& tag : {lookup.tag, std::string("*")}) {
            const auto entries = pos_dict.find(tag);
            if (entries == pos_dict.end()) continue;
            const auto found = entries->second.find(lookup.key);
            if (found == entries->second.end()) continue;
            lookup.lemma = found->second.empty() ? std::string(kNoValue) : found->second;
            return lookup;
        }
    }
    // A dictionary-only miss falls back to the key itself; for example, "Dogs" under caseless
    // gives "dogs". Otherwise lemma stays empty, and the caller must run the encoder-decoder.
    if (dict_only) lookup.lemma = lookup.key.empty() ? std::string(kNoValue) : lookup.key;
    return lookup;
}

std::string LemmaPlan::Impl::correct(const Seq2SeqPrediction& prediction, const std::string& key) {
    std::string text = prediction.text;
    // Without an edit class the decoder's text stands; class 0 keeps it, class 1 takes the key,
    // class 2 takes the key lower-cased.
    if (prediction.edit) {
        switch (*prediction.edit) {
            case 0: break;
            case 1: text = key; break;
            case 2: text = detail::unicode_lower(key); break;
            default: throw LemmaModelError("seq2seq returned an unknown lemma edit class");
        }
    }
    // A special unit inside a prediction means the decoder lost its way; the word itself is the better
    // guess, whichever of the four units it wrote.
    if (text.empty() || holds_special_unit(text)) text = key;
    // When the key is also empty, as for an empty word, the result is "_".
    return text.empty() ? std::string(kNoValue) : text;
}

std::string LemmaPlan::Impl::lemmatize(const std::string& word, const std::optional<std::string>& upos) const {
    Lookup lookup = look_up(word, upos);
    if (lookup.lemma) return std::move(*lookup.lemma);
    return correct(seq2seq->predict(lookup.key, lookup.tag, std::nullopt, false), lookup.key);
}

std::vector<std::string> LemmaPlan::Impl::lemmatize_many(const std::vector<std::string>& words,
                                                         const std::vector<std::optional<std::string>>& tags) const {
    if (words.size() != tags.size()) throw LemmaModelError("lemma word and POS batches must have equal lengths");
    std::vector<std::string> lemmas(words.size());
    // queued holds original word indices, kept parallel with keys and queued_tags, so prediction j
    // belongs to word queued[j].
    std::vector<std::size_t> queued;
    std::vector<std::string> keys;
    std::vector<std::optional<std::string>> queued_tags;
    for (std::size_t i = 0; i < words.size(); ++i) {
        Lookup lookup = look_up(words[i], tags[i]);
        if (lookup.lemma) {
            lemmas[i] = std::move(*lookup.lemma);
            continue;
        }
        queued.push_back(i);
        keys.push_back(std::move(lookup.key));
        queued_tags.emplace_back(std::move(lookup.tag));
    }
    // In dictionary-only mode look_up always sets a lemma, so this return is taken and the absent
    // seq2seq is never dereferenced.
    if (queued.empty()) return lemmas;
    const std::vector<Seq2SeqPrediction> predictions = seq2seq->predict_many(keys, queued_tags, std::nullopt, false);
    for (std::size_t j = 0; j < queued.size(); ++j) lemmas[queued[j]] = correct(predictions[j], keys[j]);
    return lemmas;
}

Document LemmaPlan::process(Document document) const {
    const WordSequence words = document.words();
    std::vector<std::string> texts;
    std::vector<std::optional<std::string>> tags;
    texts.reserve(words.size());
    tags.reserve(words.size());
    append_words(words, texts, tags);
    // Texts and tags are collected once up front. The batched and per-word paths therefore read
    // the same inputs, and the writer stores the lemma for index i on word i.
    detail::write_in_order<std::string>(
        words.size(), [&] { return impl_->lemmatize_many(texts, tags); },
        [&](std::size_t i) { return impl_->lemmatize(texts[i], tags[i]); },
        [&](std::size_t i, const std::string& lemma) { words.at(static_cast<std::int64_t>(i)).set_lemma(lemma); });
    return document;
}

std::vector<Document> LemmaPlan::process_bulk(std::vector<Document> documents) const {
    std::vector<std::string> texts;
    std::vector<std::optional<std::string>> tags;
    for (const Document& document : documents) append_words(document.words(), texts, tags);
    // One batched call serves all documents, so the dictionaries and the encoder-decoder are each
    // used once for the whole set.
    const std::vector<std::string> lemmas = impl_->lemmatize_many(texts, tags);
    std::size_t next = 0;
    // Documents are walked in the same order they were collected in, so next stays aligned with
    // the gathered words.
    for (const Document& document : documents) {
        for (const Word& word : document.words()) word.set_lemma(lemmas[next++]);
    }
    return documents;
}

}  // namespace quorvel
