#pragma once
// A word as the encoder-decoder sees it, and its decoded units as text. No tensors here.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvel::detail {

// Fixed ids at the head of every encoder-decoder vocabulary.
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

// The units joined: vocabulary units as spelled (special units included), extended ids as the characters
// they stand for, anything else as "<UNK>".
std::string output_text(const UnitVocab& chars, const EncodedSource& source, const std::vector<std::int64_t>& units);

}  // namespace quorvel::detail
