#pragma once
// The inputs language identification and segmentation share: character vocabularies looked up by code
// point, and padded batches of inputs.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvel::detail {

// A vocabulary of single characters: an entry that is the UTF-8 text of one code point is found by that
// code point, so looking up a character builds no string; an entry of any other form (a special entry such
// as "<UNK>", several characters, invalid UTF-8) is kept out and so can never match a character.
class CodepointIds {
public:
    // Entries that are not one code point are ignored; a repeated entry keeps its first id.
    void add(std::string_view entry, std::int64_t id);
    std::int64_t find(std::uint32_t codepoint, std::int64_t fallback) const {
        const auto found = ids_.find(codepoint);
        return found == ids_.end() ? fallback : found->second;
    }

private:
    std::unordered_map<std::uint32_t, std::int64_t> ids_;
};

// One network pass over inputs of several lengths: each row one input, padded after its own end.
struct PaddedBatch {
    std::size_t length = 0;              // the longest input's, the first row's
    std::vector<std::size_t> positions;  // the inputs it holds, one row each, longest first
    std::vector<std::int64_t> lengths;   // per row, its input's own length
    std::vector<std::int64_t> ids;       // positions.size() x length, row-major; `padding` past a row's end
};

// The inputs' ids in batches, longest first (equal lengths in input order), of at most `max_rows` inputs
// and `max_units` padded positions (rows times the first row's length; a longer input gets a batch of its
// own); empty inputs are left out.
std::vector<PaddedBatch> padded_batches(const std::vector<std::vector<std::int64_t>>& inputs, std::size_t max_rows,
                                        std::size_t max_units, std::int64_t padding);

}  // namespace quorvel::detail
