// Segmentation: the distinct words through the network, their actions spelled out into
// morphemes, and the morphemes of every word of documents.

#include <utility>

#include "models/charlevel/morphseg_impl.hpp"

namespace quorvel {

std::vector<std::vector<std::string>> MorphSegPlan::Impl::segment_many(const std::vector<std::string>& words) const {
    std::vector<std::vector<std::string>> results(words.size());
    if (words.empty()) return results;

    // A word's morphemes depend on its normalised text alone, so each distinct text is run once.
    Inputs distinct = inputs(words);
    std::vector<std::size_t> nonempty;  // distinct words of at least one character, in order
    std::vector<std::vector<std::int64_t>> ids;
    for (std::size_t d = 0; d < distinct.ids.size(); ++d) {
        if (distinct.ids[d].empty()) continue;
        nonempty.push_back(d);
        ids.push_back(std::move(distinct.ids[d]));
    }

    // Every word runs through one network call; a word of no character keeps no morpheme.
    std::vector<std::vector<std::string>> segmented(distinct.texts.size());
    const std::vector<std::int64_t> predicted = network.actions(ids);
    std::size_t next = 0;
    for (std::size_t r = 0; r < nonempty.size(); ++r) {
        const std::size_t length = ids[r].size();
        segmented[nonempty[r]] = actions.decode(predicted.data() + next, length, distinct.characters[nonempty[r]]);
        next += length;
    }
    for (std::size_t w = 0; w < words.size(); ++w) results[w] = segmented[distinct.distinct_of[w]];
    return results;
}

std::vector<std::string> MorphSegPlan::segment(const std::string& word) const {
    return std::move(impl_->segment_many({word}).front());
}

std::vector<std::vector<std::string>> MorphSegPlan::segment_many(const std::vector<std::string>& words) const {
    return impl_->segment_many(words);
}

Document MorphSegPlan::process(Document document) const {
    const WordSequence words = document.words();
    std::vector<std::string> texts;
    texts.reserve(words.size());
    for (const Word& word : words) texts.push_back(word.text());
    const std::vector<std::vector<std::string>> morphemes = impl_->segment_many(texts);
    std::size_t next = 0;
    for (const Word& word : words) word.set_morphemes(morphemes[next++]);
    return document;
}

std::vector<Document> MorphSegPlan::process_bulk(std::vector<Document> documents) const {
    std::vector<std::string> texts;
    std::vector<WordSequence> words;
    words.reserve(documents.size());
    for (const Document& document : documents) {
        words.push_back(document.words());
        for (const Word& word : words.back()) texts.push_back(word.text());
    }
    // Words of different documents share the network's chunks.
    const std::vector<std::vector<std::string>> morphemes = impl_->segment_many(texts);
    std::size_t next = 0;
    for (const WordSequence& sequence : words) {
        for (const Word& word : sequence) word.set_morphemes(morphemes[next++]);
    }
    return documents;
}

}  // namespace quorvel
