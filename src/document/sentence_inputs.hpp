#pragma once
// A document's analysis read back into the records it is built from, for code that edits a whole
// analysis and builds it again (DocumentStorage::replace).

#include <vector>

#include "quorvel/document.hpp"

namespace quorvel::detail {

// One record per sentence, in order, with every field the records carry: the sentence's values, its tokens
// with their words, and its empty words in their stored order (those of the input and those added later
// alike). Absent values stay absent. What records cannot carry is left out: constituency trees, coreference
// chains and attachments, and entity spans (building derives these from the tokens' entity tags).
std::vector<SentenceInput> document_sentence_inputs(const DocumentStorage& storage);

}  // namespace quorvel::detail
