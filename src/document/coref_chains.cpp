/*
 * Stores coreference chains on the document and answers, per word, which chains touch it. Each
 * input chain is copied into shared ownership, and each mention is resolved to word rows. Each of
 * those rows gets an attachment carrying the chain and its start, end and representative flags. A
 * zero mention resolves to one empty word, found by id and empty index. Any other mention covers a
 * half-open range of the sentence's regular words. Word::coref_chains reads the per-row lists
 * back.
 */
#include <stdexcept>
#include <utility>

#include "quorvel/document.hpp"

namespace quorvel {

// Every mention is checked and every attachment made on the side first; the
// chains and attachments are swapped in only when all of them are valid, so a
// bad mention leaves the document's old chains in place.
void DocumentStorage::set_coref(const std::vector<CorefChain>& chains) {
    std::vector<std::shared_ptr<const CorefChain>> new_chains;
    new_chains.reserve(chains.size());
    // One list per word row, empty words included; it replaces the old lists wholesale.
    std::vector<std::vector<CorefAttachment>> attachments(words.size());
    const std::size_t sentence_count = sentences.size();

    for (const CorefChain& input : chains) {
        // The attachments share this copy, so the chain lives as long as any word points at it.
        auto chain = std::make_shared<const CorefChain>(input);
        new_chains.push_back(chain);
        const auto& mentions = chain->mentions();
        for (std::size_t mi = 0; mi < mentions.size(); ++mi) {
            const CorefMention& mention = mentions[mi];
            const std::int32_t s = mention.sentence();
            if (s < 0 || static_cast<std::size_t>(s) >= sentence_count) {
                throw std::out_of_range("a coreference mention has an invalid sentence index");
            }
            const CorefWordPosition& start = mention.start_word();
            const CorefWordPosition& end = mention.end_word();
            // A start with an empty index marks a zero mention.
            if (start.empty_index) {
                if (end.word != start.word || end.empty_index != start.empty_index) {
                    throw std::out_of_range("a zero coreference mention must name one empty word");
                }
                std::uint32_t found = no_row;
                // Linear search over the sentence's empty words for the same id and empty index.
                for (const std::uint32_t row : sentences.empty_word_rows[static_cast<std::size_t>(s)]) {
                    if (words.id[row] == start.word && words.empty_index[row] == *start.empty_index) {
                        found = row;
                        break;
                    }
                }
                if (found == no_row) throw std::out_of_range("a zero coreference mention has no matching empty word");
                // A zero mention is never marked representative.
                attachments[found].emplace_back(chain, true, true, false);
                continue;
            }
            if (end.empty_index) throw std::out_of_range("a zero coreference mention must name one empty word");
            // Mention word positions are offsets into the sentence, with the end excluded. With
            // prefix 10, start 2 and end 4, rows 12 (start) and 13 (end) get attachments.
            const std::uint32_t first = sentences.word_prefix[static_cast<std::size_t>(s)];
            const std::int64_t n = static_cast<std::int64_t>(sentences.word_prefix[static_cast<std::size_t>(s) + 1]) - first;
            // end equal to start is accepted and attaches nothing.
            if (start.word < 0 || end.word < start.word || end.word > n) {
                throw std::out_of_range("a coreference mention has an invalid word range");
            }
            // The representative flag is set on every word of the chain's representative mention.
            const bool representative =
                chain->representative_index() && static_cast<std::size_t>(*chain->representative_index()) == mi;
            for (std::int32_t w = start.word; w < end.word; ++w) {
                attachments[first + static_cast<std::uint32_t>(w)].emplace_back(chain, w == start.word,
                                                                                  w + 1 == end.word, representative);
            }
        }
    }

    coref_chains = std::move(new_chains);
    words.coref = std::move(attachments);
}

std::vector<CorefAttachment> Word::coref_chains() const {
    // The root word has no row and so has no chains.
    if (is_root()) return {};
    check();
    return storage_->words.coref[row_];
}

}  // namespace quorvel
