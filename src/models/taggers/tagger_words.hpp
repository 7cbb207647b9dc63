#pragma once
// Word keys shared by the part-of-speech tagger, the entity tagger and the parser: punctuation runs, the
// pretrained-embedding key, vocabulary ids and composite-vocabulary component numbers. No tensors here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/model_assets.hpp"

namespace quorvel::detail {

// A word of two or more code points made only of question and exclamation marks reads as "?" when it
// starts with a question mark and as "!" otherwise; any other word reads as itself. `characters` receives
// the code points of the word that is returned. Invalid UTF-8 throws std::invalid_argument.
std::string normalise_mark_run(const std::string& word, std::vector<std::string>* characters = nullptr);

// The id of `unit`, or 1 (the unknown id) when the vocabulary lacks it.
std::int64_t unit_id(const Unit2Id& vocabulary, const std::string& unit);

// The pretrained-embedding key: lower case, every space as U+00A0.
std::string pretrained_key(std::string_view word);

// Every space (U+0020) replaced by U+00A0.
std::string spaces_as_no_break(std::string text);

// A component number parsed as the C library's strtoull does in base 10 (leading white space and a sign
// accepted); none when no digits are found, the value overflows or characters follow it.
std::optional<std::uint64_t> parse_component_number(const std::string& key);

}  // namespace quorvel::detail
