// From predicted ids to tag strings, and tagging word lists and documents, one sentence at a time or in batches
// across documents.

#include "models/taggers/pos_impl.hpp"
#include "models/write_in_order.hpp"

namespace quorvel {
namespace {

// Only the exact string "_" becomes no value; an empty tag string is kept as an empty value.
std::optional<std::string> value_or_none(const std::string& value) {
    if (value == "_") return std::nullopt;
    return value;
}

std::vector<std::string> word_texts(const WordSequence& words) {
    std::vector<std::string> texts;
    texts.reserve(words.size());
    for (const Word& word : words) texts.push_back(word.text());
    return texts;
}

}  // namespace

// Maps each word's predicted ids to strings and range-checks every id it looks up. Composite XPOS
// joins the component values that are not skipped with xpos_sep, so values A and B with separator
// s give AsB, and it falls back to "_" when every component is skipped. Features are written as
// name=value joined by '|' in feature_vocabs order, skipping id 2, so Case and Number come out as
// Case=Nom|Number=Sing; a word with no features gets "_".
std::vector<POSTag> POSPlan::Impl::tags(const detail::POSPrediction& prediction) const {
    const std::size_t n = prediction.upos.size();
    std::vector<POSTag> out(n);
    for (std::size_t r = 0; r < n; ++r) {
        POSTag& tag = out[r];
        const std::int64_t u = prediction.upos[r];
        if (u < 0 || u >= static_cast<std::int64_t>(upos_vocab.size())) {
            throw POSModelError("POS classifier produced an invalid id");
        }
        tag.upos = upos_vocab[static_cast<std::size_t>(u)];

        if (xpos_composite) {
            for (std::size_t k = 0; k < xpos_component_vocabs.size(); ++k) {
                const std::int64_t x = prediction.xpos[k][r];
                if (x == 2) continue;  // the component's empty value
                const detail::Id2Unit& values = xpos_component_vocabs[k];
                if (x < 0 || x >= static_cast<std::int64_t>(values.size())) {
                    throw POSModelError("composite XPOS classifier produced an invalid id");
                }
                if (!tag.xpos.empty()) tag.xpos += xpos_sep;
                tag.xpos += values[static_cast<std::size_t>(x)];
            }
            if (tag.xpos.empty()) tag.xpos = "_";
        } else {
            const std::int64_t x = prediction.xpos[0][r];
            if (x < 0 || x >= static_cast<std::int64_t>(xpos_vocab.size())) {
                throw POSModelError("XPOS classifier produced an invalid id");
            }
            // Id 2 is range-checked like any other id and becomes "_" only when xpos_ignore is
            // set; otherwise its vocabulary string is used.
            tag.xpos = x == 2 && xpos_ignore ? "_" : xpos_vocab[static_cast<std::size_t>(x)];
        }

        for (std::size_t f = 0; f < feature_vocabs.size(); ++f) {
            const std::int64_t x = prediction.features[f][r];
            if (x == 2) continue;
            const auto& [name, values] = feature_vocabs[f];
            if (x < 0 || x >= static_cast<std::int64_t>(values.size())) {
                throw POSModelError("feature classifier produced an invalid id");
            }
            if (!tag.feats.empty()) tag.feats += '|';
            tag.feats += name;
            tag.feats += '=';
            tag.feats += values[static_cast<std::size_t>(x)];
        }
        if (tag.feats.empty()) tag.feats = "_";
    }
    return out;
}

void POSPlan::Impl::apply(const WordSequence& words, const std::vector<POSTag>& tags) {
    // A count mismatch throws before any word is written.
    if (words.size() != tags.size()) throw POSModelError("POS word and tag counts disagree");
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const Word word = words.at(static_cast<std::int64_t>(i));
        word.set_upos(value_or_none(tags[i].upos));
        word.set_xpos(value_or_none(tags[i].xpos));
        word.set_feats(value_or_none(tags[i].feats));
    }
}

// An empty word list returns no tags without touching the network; any other list runs as one
// unbatched sentence.
std::vector<POSTag> POSPlan::tag(const std::vector<std::string>& words) const {
    if (words.empty()) return {};
    const detail::POSSentenceIds ids = impl_->sentence_ids(words);
    return impl_->tags(impl_->network.predict({&ids}, false).front());
}

std::vector<std::vector<POSTag>> POSPlan::Impl::tag_all(const std::vector<WordSequence>& sentences) const {
    // ids is sized once and never grows, so the pointers pushed into inputs stay valid through
    // predict.
    std::vector<detail::POSSentenceIds> ids(sentences.size());
    std::vector<const detail::POSSentenceIds*> inputs;
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        // Empty sentences are never sent to the network and keep an empty tag list; positions
        // records where each prediction goes back.
        if (sentences[i].size() == 0) continue;
        ids[i] = sentence_ids(word_texts(sentences[i]));
        inputs.push_back(&ids[i]);
        positions.push_back(i);
    }
    const std::vector<detail::POSPrediction> predictions = network.predict(inputs, true);
    std::vector<std::vector<POSTag>> tags(sentences.size());
    for (std::size_t p = 0; p < positions.size(); ++p) tags[positions[p]] = this->tags(predictions[p]);
    return tags;
}

Document POSPlan::process(Document document) const {
    const SentenceSequence list = document.sentences();
    std::vector<WordSequence> sentences;
    sentences.reserve(list.size());
    for (const Sentence& sentence : list) sentences.push_back(sentence.words());
    // write_in_order receives the batched path over all sentences, a per-sentence path that
    // mirrors tag, and a writer that applies one sentence's tags; the per-sentence path returns no
    // tags for an empty sentence.
    detail::write_in_order<std::vector<POSTag>>(
        sentences.size(), [&] { return impl_->tag_all(sentences); },
        [&](std::size_t i) {
            if (sentences[i].size() == 0) return std::vector<POSTag>();
            const detail::POSSentenceIds ids = impl_->sentence_ids(word_texts(sentences[i]));
            return impl_->tags(impl_->network.predict({&ids}, false).front());
        },
        [&](std::size_t i, const std::vector<POSTag>& tags) { Impl::apply(sentences[i], tags); });
    return document;
}

std::vector<Document> POSPlan::process_bulk(std::vector<Document> documents) const {
    std::vector<WordSequence> sentences;
    for (const Document& document : documents) {
        for (const Sentence& sentence : document.sentences()) sentences.push_back(sentence.words());
    }
    // All sentences of all documents are tagged in one tag_all call, so batches span documents,
    // and nothing is written until every prediction has succeeded.
    const std::vector<std::vector<POSTag>> tags = impl_->tag_all(sentences);
    // apply writes through each sentence's words, so the returned documents carry the tags.
    for (std::size_t i = 0; i < sentences.size(); ++i) Impl::apply(sentences[i], tags[i]);
    return documents;
}

}  // namespace quorvel
