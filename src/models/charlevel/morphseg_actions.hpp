#pragma once
// The segmenter's edit actions: one action per character of a normalised word spells out a text in which
// " @@" marks the morpheme boundaries. "DELETE" drops the character; any other action is parts joined by
// "+", where a part "COPY" stands for the character and every other part (the empty one included) for its
// own text. No tensors here.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::detail {

class MorphSegActions {
public:
    MorphSegActions() = default;
    // Parses every entry of the target vocabulary once; id 0 is the padding entry and never an action.
    explicit MorphSegActions(const std::vector<std::string>& target_vocabulary);

    // The morphemes of one word from its `count` action ids and its characters (one per action). An id of
    // 0 or outside the vocabulary, or a count other than the number of characters, throws
    // MorphSegModelError.
    std::vector<std::string> decode(const std::int64_t* actions, std::size_t count,
                                    const std::vector<std::string_view>& characters) const;

private:
    struct Part {
        bool copy;
        std::string text;  // when not copy
    };
    std::vector<std::vector<Part>> actions_;  // by action id
};

// Cuts a spelled-out text at every " @@"; empty morphemes are kept, so an empty text gives one.
std::vector<std::string> split_morphemes(std::string_view text);

}  // namespace quorvel::detail
