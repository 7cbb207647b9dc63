// Classifying sentences in word-budget batches and writing the classes into documents.

#include <stdexcept>
#include <utility>

#include "models/structure/sentiment_impl.hpp"

namespace quorvel {
namespace {

// The documents' entry points and classify() use this budget.
constexpr std::size_t kDocumentBudget = 5000;

// Appends one word list per sentence, in document order, to `sentences` without clearing it, so
// process_bulk can gather several documents into one list whose order the write-back loops then
// replay.
void collect_tokens(const Document& document, std::vector<std::vector<std::string>>& sentences) {
    for (const Sentence& sentence : document.sentences()) {
        const TokenSequence tokens = sentence.tokens();
        std::vector<std::string>& words = sentences.emplace_back();
        words.reserve(tokens.size());
        for (const Token& token : tokens) words.push_back(token.text());
    }
}

}  // namespace

std::vector<std::int64_t> SentimentPlan::Impl::classify_many(const std::vector<std::vector<std::string>>& sentences,
                                                             std::size_t budget) const {
    // A zero budget is refused before anything else, even when there are no sentences.
    if (budget == 0) throw std::invalid_argument("sentiment batch_size must be positive");
    // Slots are indexed by input position, so however the sentences are grouped into batches, each
    // result lands at its own sentence.
    std::vector<std::int64_t> classes(sentences.size(), 0);
    if (sentences.empty()) return classes;
    std::vector<std::size_t> lengths;
    lengths.reserve(sentences.size());
    for (const auto& words : sentences) lengths.push_back(words.size());

    const auto num_classes = static_cast<std::size_t>(network_config.num_classes);
    std::vector<const std::vector<std::string>*> members;
    // Each batch is a list of input positions; row r of its scores belongs to sentence
    // positions[r].
    for (const std::vector<std::size_t>& positions : detail::sentiment_batches(lengths, budget)) {
        members.clear();
        for (std::size_t position : positions) members.push_back(&sentences[position]);
        const std::vector<float> scores = network.logits(make_batch(members));
        for (std::size_t row = 0; row < positions.size(); ++row) {
            // The first of equal maxima wins.
            const float* first = scores.data() + row * num_classes;
            // Row-wise argmax over num_classes scores: for a row {0.2, 0.7, 0.7}, only a strictly
            // greater score replaces best, so the result is 1.
            std::size_t best = 0;
            for (std::size_t c = 1; c < num_classes; ++c) {
                if (first[c] > first[best]) best = c;
            }
            classes[positions[row]] = static_cast<std::int64_t>(best);
        }
    }
    return classes;
}

std::int64_t SentimentPlan::classify(const std::vector<std::string>& words) const {
    // The single sentence is wrapped in a one-element list, which yields exactly one class for
    // front().
    return impl_->classify_many({words}, kDocumentBudget).front();
}

std::vector<std::int64_t> SentimentPlan::classify_many(const std::vector<std::vector<std::string>>& sentences,
                                                       std::size_t batch_size) const {
    // Unlike the other entry points, this passes the caller's batch_size through as the word
    // budget, so zero throws invalid_argument.
    return impl_->classify_many(sentences, batch_size);
}

Document SentimentPlan::process(Document document) const {
    std::vector<std::vector<std::string>> sentences;
    collect_tokens(document, sentences);
    const std::vector<std::int64_t> classes = impl_->classify_many(sentences, kDocumentBudget);
    std::size_t next = 0;
    // collect_tokens walked these same sentences in the same order, so next stays in step with
    // classes.
    for (const Sentence& sentence : document.sentences()) sentence.set_sentiment(static_cast<int>(classes[next++]));
    return document;
}

std::vector<Document> SentimentPlan::process_bulk(std::vector<Document> documents) const {
    // All sentences of all documents share batches; results go back document by document.
    std::vector<std::vector<std::string>> sentences;
    for (const Document& document : documents) collect_tokens(document, sentences);
    const std::vector<std::int64_t> classes = impl_->classify_many(sentences, kDocumentBudget);
    std::size_t next = 0;
    for (const Document& document : documents) {
        for (const Sentence& sentence : document.sentences()) sentence.set_sentiment(static_cast<int>(classes[next++]));
    }
    return documents;
}

}  // namespace quorvel
