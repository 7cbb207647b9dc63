#pragma once
// Coreference inputs without tensors: the transformer's window ids and fixed subwords, the subwords of a
// document's words and the windows over them. The network feeds each window to the transformer and keeps
// the rows of its own subwords.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bundle/model_assets.hpp"

namespace quorvel::detail {

// Fixed subword ids for particular word texts (compared byte for byte).
using CorefTokenMap = std::unordered_map<std::string, std::vector<std::int64_t>>;

// What the windows are made of besides the subwords: the ids that open and close a window (a negative cls
// or sep id gives way to the eos id) and the fixed subwords of some word texts.
struct CorefTransformerIds {
    std::int64_t cls_id = -1;
    std::int64_t sep_id = -1;
    std::int64_t pad_id = -1;
    std::int64_t eos_id = -1;
    CorefTokenMap token_map;
};

// Reads them from the assets root: the tokenizer ids of `assets.transformer.tokenizer` and the map of
// `assets.runtime_contract.tokenizer_map_ids`, with their JSON errors. A window of `window_size` ids beyond the
// transformer's model_max_length fails with CorefModelError "coref config dimensions are invalid"; an id that
// is not a row of the transformer's embedding (one per tokenizer vocabulary entry) with "coref subword id is
// outside the transformer vocabulary at <location>".
CorefTransformerIds coref_transformer_ids(const JsonValue& assets, std::int64_t window_size);

struct CorefSubwords {
    std::vector<std::int64_t> ids;                                    // every word's ids, in word order
    std::vector<std::int64_t> word_of;                                // the word of each subword
    std::vector<std::pair<std::uint64_t, std::uint64_t>> word_spans;  // [start, end) of each word's ids
};

// A word listed in `token_map` takes exactly its listed ids; any other word is tokenized alone. A word that
// gets no id fails with CorefModelError "coref tokenizer produced a blank word at index <i>".
CorefSubwords coref_subwords(const std::vector<std::string>& words, const CorefTokenMap& token_map,
                             const std::function<std::vector<std::int64_t>(const std::string&)>& tokenize);

// Non-overlapping windows [start, end) of at most `capacity` subwords covering all of them in order. A window
// that does not reach the end stops before the sentence that would cross its edge, unless that sentence
// fills the whole window, which is then cut inside it. `sentence_of` holds each subword's sentence id.
std::vector<std::pair<std::size_t, std::size_t>> coref_windows(const std::vector<std::uint64_t>& sentence_of,
                                                               std::size_t capacity);

// The ids of one window: the opening id, subwords [start, end) of `ids`, the closing id. A negative cls or
// sep id gives way to the eos id.
std::vector<std::int64_t> coref_window_ids(const std::vector<std::int64_t>& ids, std::size_t start, std::size_t end,
                                           std::int64_t cls_id, std::int64_t sep_id, std::int64_t eos_id);

}  // namespace quorvel::detail
