// Python class XLMRobertaTokenizer. Construction keeps the interpreter lock; encode and tokenize release it.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "conversions.hpp"
#include "module_parts.hpp"
#include "subword_tokenizer_members.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace quorvel::python {

void register_xlm_roberta_tokenizer(nb::module_& m) {
    nb::class_<XLMRobertaTokenizer> cls(m, "XLMRobertaTokenizer");
    // vocabulary, scores, precompiled_charsmap and unknown_id are required; only cls_token and
    // sep_token have defaults. Construction holds the interpreter lock throughout.
    cls.def(
        "__init__",
        [](XLMRobertaTokenizer* self, Seq<std::string> vocabulary, Seq<float> scores,
           Seq<Int<std::uint8_t>> precompiled_charsmap, Int<std::int64_t> unknown_id, std::string cls_token,
           std::string sep_token) {
            // The charsmap arrives as a sequence of Int<std::uint8_t> wrappers. It is copied into
            // the plain byte vector the constructor takes, with its size reserved up front.
            std::vector<std::uint8_t> charsmap;
            charsmap.reserve(precompiled_charsmap.items.size());
            for (const Int<std::uint8_t>& byte : precompiled_charsmap.items) charsmap.push_back(byte.value);
            new (self) XLMRobertaTokenizer(std::move(vocabulary.items), std::move(scores.items), std::move(charsmap),
                                           unknown_id.value, std::move(cls_token), std::move(sep_token));
        },
        "vocabulary"_a, "scores"_a, "precompiled_charsmap"_a, "unknown_id"_a, "cls_token"_a = "<s>",
        "sep_token"_a = "</s>");
    def_subword_encode(cls);
    // tokenize goes between encode and the counts, the order the shared members expect.
    def_subword_tokenize(cls);
    def_subword_counts(cls);
}

}  // namespace quorvel::python
