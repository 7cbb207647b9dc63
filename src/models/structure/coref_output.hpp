#pragma once
// Coreference in documents: the inputs gathered from a document's regular words, and the write-back of a
// prediction as chains and generated empty words. Tensor-free. The write-back is worked out in full before
// the document is touched, so a failure leaves the document as it was.

#include <cstdint>
#include <string>
#include <vector>

#include "quorvel/document.hpp"
#include "quorvel/models.hpp"

namespace quorvel::detail {

// One entry per regular word in document order: its text, its sentence's index and that sentence's speaker
// ("_" for a sentence without one).
struct CorefDocumentWords {
    std::vector<std::string> words;
    std::vector<std::uint64_t> sentence_ids;
    std::vector<std::string> speakers;
};

CorefDocumentWords coref_document_words(const DocumentStorage& storage);

// An empty word "_" (lemma "_") standing for a dropped pronoun: id n.k of its sentence.
struct CorefEmptyWord {
    std::uint32_t sentence = 0;
    std::int32_t id = 0;
    std::int32_t empty_index = 0;
};

struct CorefWrite {
    std::vector<CorefEmptyWord> empty_words;  // in the order they are added: by sentence, then by id
    std::vector<CorefChain> chains;           // one per cluster, in prediction order
};

// The chains and empty words of a prediction over the document's regular words. A zero word gets the empty
// word placed just before it (id = its 0-based position in its sentence), numbered after the sentence's
// input empty words of that id. A span that is empty, reaches past the words, crosses a sentence boundary
// or misses its word fails with CorefModelError "coref span crossed a sentence boundary".
CorefWrite coref_write(const DocumentStorage& storage, const CorefPrediction& prediction);

// Drops the empty words of an earlier run, adds the new ones and installs the chains.
void apply_coref_write(DocumentStorage& storage, const CorefWrite& write);

}  // namespace quorvel::detail
