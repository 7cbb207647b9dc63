#pragma once
// The encoder-decoder's inputs without tensors: the units at the head of its vocabularies, and a word as
// the encoder sees it.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvel::detail {

// The units at the head of every encoder-decoder vocabulary, in order, and their fixed ids.
inline constexpr std::string_view kSeq2SeqSpecialUnits[] = {"<PAD>", "<UNK>", "<SOS>", "<EOS>"};
inline constexpr std::int64_t kSeq2SeqPad = 0;
inline constexpr std::int64_t kSeq2SeqUnknown = 1;
inline constexpr std::int64_t kSeq2SeqStart = 2;
inline constexpr std::int64_t kSeq2SeqEnd = 3;

// Both halves of one vocabulary, read independently.
struct UnitVocab {
    std::vector<std::string> id2unit;
    std::unordered_map<std::string, std::int64_t> unit2id;
};

// One encoded word: start, one id per character, end. Characters the vocabulary lacks get the extended
// ids units, units + 1, ... in order of first appearance, so that the copy mechanism can write them.
struct EncodedSource {
    std::vector<std::int64_t> ids;
    std::vector<std::string> oov;
};

// Invalid UTF-8 throws std::invalid_argument "invalid UTF-8 sequence at byte offset <n>".
EncodedSource encode_source(const UnitVocab& chars, const std::string& text);

}  // namespace quorvel::detail
