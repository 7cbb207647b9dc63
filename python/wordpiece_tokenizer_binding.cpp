// Python class WordPieceTokenizer. Construction keeps the interpreter lock; encode releases it.
#include <cstdint>
#include <string>
#include <utility>

#include "conversions.hpp"
#include "module_parts.hpp"
#include "subword_tokenizer_members.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace quorvel::python {

void register_wordpiece_tokenizer(nb::module_& m) {
    nb::class_<WordPieceTokenizer> cls(m, "WordPieceTokenizer");
    // Only vocabulary is required; every other argument has a default. The vocabulary and token
    // strings are moved into the tokenizer. Construction runs with the interpreter lock held,
    // since no call guard is given.
    cls.def(
        "__init__",
        [](WordPieceTokenizer* self, Seq<std::string> vocabulary, bool lowercase, bool strip_accents,
           std::string unknown_token, std::string cls_token, std::string sep_token,
           std::string continuing_subword_prefix, Int<std::uint64_t> max_input_characters_per_word) {
            new (self) WordPieceTokenizer(std::move(vocabulary.items), lowercase, strip_accents,
                                          std::move(unknown_token), std::move(cls_token), std::move(sep_token),
                                          std::move(continuing_subword_prefix),
                                          max_input_characters_per_word.value);
        },
        "vocabulary"_a, "lowercase"_a = true, "strip_accents"_a = true, "unknown_token"_a = "[UNK]",
        "cls_token"_a = "[CLS]", "sep_token"_a = "[SEP]", "continuing_subword_prefix"_a = "##",
        "max_input_characters_per_word"_a = 100);
    // Unlike XLMRobertaTokenizer, no tokenize is registered between these two, so this class
    // offers only encode and the count properties.
    def_subword_encode(cls);
    def_subword_counts(cls);
}

}  // namespace quorvel::python
