// Sentiment inputs without tensors: vocabulary ids of words and the word-budget batches.

#include <algorithm>

#include "document/unicode.hpp"
#include "models/structure/sentiment_impl.hpp"
#include "models/structure/structure_vocabulary.hpp"
#include "nn/length_batches.hpp"

namespace quorvel {
namespace detail {

// Tries three forms in order: the exact form, the form without a final quote, and the
// Unicode-lowered form. pretrained_form lower-cases each form when `lower` is set. The first hit
// wins.
std::int64_t sentiment_word_id(const Unit2Id& vocabulary, bool lower, const std::string& word) {
    if (auto found = vocabulary.find(pretrained_form(word, lower)); found != vocabulary.end()) return found->second;
    // The length of at least two keeps a lone "'" from being reduced to an empty lookup.
    if (word.size() >= 2 && word.back() == '\'') {
        const std::string_view without_quote(word.data(), word.size() - 1);
        if (auto found = vocabulary.find(pretrained_form(without_quote, lower)); found != vocabulary.end()) {
            return found->second;
        }
    }
    if (auto found = vocabulary.find(pretrained_form(unicode_lower(word), lower)); found != vocabulary.end()) {
        return found->second;
    }
    // The fallback id is 1, which make_batch flags as unknown so that the network swaps in the unk
    // vector.
    return 1;
}

std::vector<std::vector<std::size_t>> sentiment_batches(const std::vector<std::size_t>& lengths,
                                                        std::size_t budget) {
    const std::vector<std::size_t> order = nn::longest_first(lengths);
    std::vector<std::vector<std::size_t>> batches;
    for (std::size_t next = 0; next < order.size();) {
        std::vector<std::size_t> batch{order[next]};
        std::size_t words = lengths[order[next]];
        // The first sentence that does not fit ends the batch; no later one is tried.
        for (++next; next < order.size() && words + lengths[order[next]] <= budget; ++next) {
            words += lengths[order[next]];
            batch.push_back(order[next]);
        }
        batches.push_back(std::move(batch));
    }
    return batches;
}

}  // namespace detail

detail::SentimentBatch SentimentPlan::Impl::make_batch(
    const std::vector<const std::vector<std::string>*>& sentences) const {
    detail::SentimentBatch batch;
    batch.sentences = static_cast<std::int64_t>(sentences.size());
    // The row length is the longest sentence in the batch, but never less than min_padded_length.
    batch.length = min_padded_length;
    for (const auto* words : sentences) batch.length = std::max(batch.length, static_cast<std::int64_t>(words->size()));
    // Cells run sentence by sentence, each row batch.length wide. Padding cells keep id 0 and an
    // unknown flag of 0.
    const std::size_t cells = static_cast<std::size_t>(batch.sentences * batch.length);
    batch.ids.assign(cells, 0);
    batch.unknown.assign(cells, 0);
    // Extra ids are filled only when extra word vectors are configured. They use an exact-form
    // lookup, and a miss gives 1.
    const bool extra = network_config.extra != detail::ExtraWordVectors::none;
    if (extra) batch.extra_ids.assign(cells, 0);
    for (std::size_t s = 0; s < sentences.size(); ++s) {
        const std::vector<std::string>& words = *sentences[s];
        const std::size_t row = s * static_cast<std::size_t>(batch.length);
        for (std::size_t p = 0; p < words.size(); ++p) {
            const std::int64_t id = detail::sentiment_word_id(pretrain.ids, pretrain.lower, words[p]);
            batch.ids[row + p] = id;
            batch.unknown[row + p] = id == 1 ? 1 : 0;
            if (extra) {
                const auto found = extra_vocab.find(words[p]);
                batch.extra_ids[row + p] = found == extra_vocab.end() ? 1 : found->second;
            }
        }
    }
    // The batch keeps the caller's pointers, so those sentences must outlive any use of the batch.
    batch.words = sentences;
    return batch;
}

}  // namespace quorvel
