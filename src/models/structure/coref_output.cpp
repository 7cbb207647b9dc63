// Coreference's entry points on word lists and documents, and the write-back into documents.

#include "models/structure/coref_output.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "models/structure/coref_impl.hpp"

namespace quorvel::detail {

// Flattens the document's regular words sentence by sentence into parallel lists: each word's
// text, its sentence index and its sentence's speaker. Word rows of sentence s run from prefix[s]
// up to but not including prefix[s + 1].
CorefDocumentWords coref_document_words(const DocumentStorage& storage) {
    CorefDocumentWords inputs;
    const auto n = static_cast<std::size_t>(storage.regular_word_count);
    inputs.words.reserve(n);
    inputs.sentence_ids.reserve(n);
    inputs.speakers.reserve(n);
    const auto& prefix = storage.sentences.word_prefix;
    for (std::size_t s = 0; s < storage.sentences.size(); ++s) {
        const std::uint32_t speaker_id = storage.sentences.speaker[s];
        // A sentence without a speaker gets "_", the same placeholder resolve gives every word
        // when no speakers are passed.
        const std::string speaker = speaker_id == absent_id ? std::string("_") : storage.pool.get(speaker_id);
        for (std::uint32_t row = prefix[s]; row < prefix[s + 1]; ++row) {
            inputs.words.push_back(storage.pool.get(storage.words.text[row]));
            inputs.sentence_ids.push_back(s);
            inputs.speakers.push_back(speaker);
        }
    }
    return inputs;
}

namespace {

// A mention as a half-open range of document-wide regular word rows [start, end), with the head
// word the network clustered.
struct Mention {
    std::uint64_t start;
    std::uint64_t end;
    std::uint64_t word;
};

// Thrown for every malformed span below: empty or reversed, past the last regular word, spread
// over two sentences, or not containing its own word.
[[noreturn]] void crossed() { throw CorefModelError("coref span crossed a sentence boundary"); }

}  // namespace

// Builds the whole write from the prediction without changing storage: validated mentions per
// cluster, one empty word per zero word, and one chain per cluster with its representative text.
CorefWrite coref_write(const DocumentStorage& storage, const CorefPrediction& prediction) {
    const auto n = static_cast<std::uint64_t>(storage.regular_word_count);
    const auto& sentence_of = storage.words.sentence;
    const auto& prefix = storage.sentences.word_prefix;
    const std::size_t clusters = prediction.word_clusters.size();

    // Each cluster's mentions in span order; equal spans keep the order of their words.
    std::vector<std::vector<Mention>> mentions(clusters);
    for (std::size_t c = 0; c < clusters; ++c) {
        const auto& words = prediction.word_clusters[c];
        // at() throws std::out_of_range if the prediction has fewer span lists than clusters, or
        // fewer spans than words.
        const auto& spans = prediction.span_clusters.at(c);
        for (std::size_t i = 0; i < words.size(); ++i) {
            const auto& span = spans.at(i);
            mentions[c].push_back({span.first, span.second, words[i]});
        }
        std::stable_sort(mentions[c].begin(), mentions[c].end(), [](const Mention& a, const Mention& b) {
            return a.start != b.start ? a.start < b.start : a.end < b.end;
        });
        for (const Mention& m : mentions[c]) {
            // The end is exclusive, so span (4, 7) covers words 4 to 6 and its last word is end -
            // 1. The first two tests run first so that end - 1 neither wraps nor indexes past the
            // words.
            if (m.start >= m.end || m.end > n || sentence_of[m.start] != sentence_of[m.end - 1]) crossed();
            if (m.word < m.start || m.word >= m.end) crossed();
        }
    }

    // One empty word per zero word, numbered per id of its sentence after the input empty words of that id.
    std::map<std::uint64_t, std::int32_t> empty_index_of;  // zero word -> empty index
    std::vector<std::pair<std::uint32_t, std::uint64_t>> zero_words;  // (sentence, word), word order = id order
    for (std::size_t c = 0; c < clusters; ++c) {
        for (const std::uint64_t word : prediction.zero_words.at(c)) {
            // A zero word that is not among its own cluster's words is ignored.
            if (std::find(prediction.word_clusters[c].begin(), prediction.word_clusters[c].end(), word) ==
                prediction.word_clusters[c].end()) {
                continue;
            }
            // emplace keeps one entry per word, so a word listed as zero in several clusters
            // yields a single empty word. The 0 is replaced below.
            if (empty_index_of.emplace(word, 0).second) zero_words.emplace_back(sentence_of[word], word);
        }
    }
    // Sorting by (sentence, word) adds the empty words in document order.
    std::sort(zero_words.begin(), zero_words.end());
    CorefWrite write;
    for (const auto& [sentence, word] : zero_words) {
        // The word's position within its sentence: with the sentence starting at row 10, word row
        // 12 gives id 2.
        const auto id = static_cast<std::int32_t>(word - prefix[sentence]);
        std::int32_t taken = 0;
        // Only rows before reset_point count, the input's empty words. Generated ones are dropped
        // by apply_coref_write. With one input empty word at this id, the new one takes index 2.
        for (const std::uint32_t row : storage.sentences.empty_word_rows[sentence]) {
            if (row < storage.reset_point && storage.words.id[row] == id) ++taken;
        }
        empty_index_of[word] = taken + 1;
        write.empty_words.push_back({sentence, id, taken + 1});
    }

    // Counts the words of the mention tagged PROPN. A word with no tag does not count.
    const auto propn_count = [&](const Mention& m) {
        std::int64_t count = 0;
        for (std::uint64_t p = m.start; p < m.end; ++p) {
            const std::uint32_t upos = storage.words.upos[p];
            if (upos != absent_id && storage.pool.get(upos) == "PROPN") ++count;
        }
        return count;
    };

    write.chains.reserve(clusters);
    for (std::size_t c = 0; c < clusters; ++c) {
        std::vector<CorefMention> chain_mentions;
        chain_mentions.reserve(mentions[c].size());
        // An index into chain_mentions, also used on mentions[c]. This works because every
        // mention, zero or not, appends exactly one chain mention in the same order.
        std::optional<std::size_t> representative;
        std::int64_t representative_propn = 0;
        for (const Mention& m : mentions[c]) {
            const std::uint32_t s = sentence_of[m.start];
            const std::uint32_t o = prefix[s];
            const auto& zeros = prediction.zero_words[c];
            if (std::find(zeros.begin(), zeros.end(), m.word) != zeros.end()) {
                // A zero mention names the empty word just before its word; it is never the representative.
                const CorefWordPosition position{static_cast<std::int32_t>(m.word - o), empty_index_of.at(m.word)};
                chain_mentions.emplace_back(static_cast<std::int32_t>(s), position, position);
                continue;
            }
            chain_mentions.emplace_back(static_cast<std::int32_t>(s),
                                        CorefWordPosition{static_cast<std::int32_t>(m.start - o), std::nullopt},
                                        CorefWordPosition{static_cast<std::int32_t>(m.end - o), std::nullopt});
            // Longer wins; among equally long mentions more proper nouns win; any other tie keeps the earlier.
            const std::int64_t propn = propn_count(m);
            // The first non-zero mention becomes the representative unopposed.
            if (!representative) {
                representative = chain_mentions.size() - 1;
                representative_propn = propn;
                continue;
            }
            const Mention& best = mentions[c][*representative];
            const std::uint64_t length = m.end - m.start;
            const std::uint64_t best_length = best.end - best.start;
            // Lengths 3 and 2: the 3-word mention wins. Two 2-word mentions with 1 and 0 proper
            // nouns: the one with 1 wins.
            if (length > best_length || (length == best_length && propn > representative_propn)) {
                representative = chain_mentions.size() - 1;
                representative_propn = propn;
            }
        }
        // A cluster whose mentions are all zero mentions keeps text "_" and no representative
        // index.
        std::string text = "_";
        std::optional<std::int32_t> index;
        if (representative) {
            const Mention& best = mentions[c][*representative];
            text.clear();
            for (std::uint64_t p = best.start; p < best.end; ++p) {
                if (p > best.start) text += ' ';
                text += storage.pool.get(storage.words.text[p]);
            }
            index = static_cast<std::int32_t>(*representative);
        }
        // The chain is numbered by its cluster's index.
        write.chains.emplace_back(static_cast<std::int32_t>(c), std::move(chain_mentions), std::move(text), index);
    }
    return write;
}

// Resetting first removes empty words from any earlier write, so the indices counted in
// coref_write against input empty words stay valid.
void apply_coref_write(DocumentStorage& storage, const CorefWrite& write) {
    storage.reset_generated_empty_words();
    for (const CorefEmptyWord& empty : write.empty_words) {
        WordInput word;
        word.id = empty.id;
        word.empty_index = empty.empty_index;
        word.text = "_";
        word.lemma = "_";
        storage.add_empty_word(empty.sentence, std::move(word));
    }
    storage.set_coref(write.chains);
}

}  // namespace quorvel::detail

namespace quorvel {

// Checks the inputs before the network runs. An empty speaker list stands for "_" on every word.
// Sentence ids must only be below the word count.
CorefPrediction CorefPlan::resolve(const std::vector<std::string>& words, const std::vector<std::uint64_t>& sentence_ids,
                                   const std::vector<std::string>& speakers) const {
    if (words.size() != sentence_ids.size()) {
        throw std::invalid_argument("coref words and sentence ids must have equal lengths");
    }
    // Stays empty when speakers are given, so used refers to the caller's list in that case.
    const std::vector<std::string> unknown_speakers = speakers.empty() ? std::vector<std::string>(words.size(), "_")
                                                                       : std::vector<std::string>();
    const std::vector<std::string>& used = speakers.empty() ? unknown_speakers : speakers;
    if (words.size() != used.size()) throw std::invalid_argument("coref words and speakers must have equal lengths");
    for (const std::uint64_t id : sentence_ids) {
        if (id >= words.size()) throw std::invalid_argument("coref sentence id is outside the document");
    }
    return impl_->network.predict(words, sentence_ids, used);
}

// Reads the words, predicts, builds the write and then applies it, so storage is only changed
// after prediction and validation succeed.
Document CorefPlan::process(Document document) const {
    DocumentStorage& storage = *document.storage();
    const detail::CorefDocumentWords inputs = detail::coref_document_words(storage);
    const CorefPrediction prediction = resolve(inputs.words, inputs.sentence_ids, inputs.speakers);
    const detail::CorefWrite write = detail::coref_write(storage, prediction);
    detail::apply_coref_write(storage, write);
    return document;
}

// Each document is moved through process in turn and replaced by its result. An exception leaves
// the later documents unprocessed.
std::vector<Document> CorefPlan::process_bulk(std::vector<Document> documents) const {
    for (Document& document : documents) document = process(std::move(document));
    return documents;
}

}  // namespace quorvel
