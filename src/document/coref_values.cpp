/*
 * Constructors for the coreference value types. CorefMention and CorefChain validate their indices
 * and throw invalid_argument, while CorefAttachment only stores its arguments. Word positions
 * within a mention are checked later, by set_coref, against the document.
 */
#include <stdexcept>
#include <utility>

#include "quorvel/document.hpp"

namespace quorvel {

CorefMention::CorefMention(std::int32_t sentence, CorefWordPosition start, CorefWordPosition end)
    : sentence_(sentence), start_(std::move(start)), end_(std::move(end)) {
    if (sentence < 0) throw std::invalid_argument("a coreference mention sentence index cannot be negative");
}

CorefChain::CorefChain(std::int32_t index, std::vector<CorefMention> mentions, std::string representative_text,
                       std::optional<std::int32_t> representative_index)
    : index_(index),
      mentions_(std::move(mentions)),
      representative_text_(std::move(representative_text)),
      representative_index_(representative_index) {
    if (index < 0) throw std::invalid_argument("a coreference chain index cannot be negative");
    // The check reads mentions_, because the parameter has already been moved from. An absent
    // representative is allowed.
    if (representative_index &&
        (*representative_index < 0 || static_cast<std::size_t>(*representative_index) >= mentions_.size())) {
        throw std::invalid_argument("the representative coreference mention index is invalid");
    }
}

CorefAttachment::CorefAttachment(std::shared_ptr<const CorefChain> chain, bool is_start, bool is_end,
                                 bool is_representative)
    : chain_(std::move(chain)), is_start_(is_start), is_end_(is_end), is_representative_(is_representative) {}

}  // namespace quorvel
