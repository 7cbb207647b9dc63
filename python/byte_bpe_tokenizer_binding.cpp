// Python class ByteBPETokenizer. Construction keeps the interpreter lock; encode and tokenize release it.
#include <string>
#include <utility>
#include <vector>

#include <nanobind/stl/pair.h>

#include "conversions.hpp"
#include "module_parts.hpp"
#include "subword_tokenizer_members.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace quorvel::python {

void register_byte_bpe_tokenizer(nb::module_& m) {
    nb::class_<ByteBPETokenizer> cls(m, "ByteBPETokenizer");
    // With these keyword defaults, a Python caller only has to pass the vocabulary and the merges.
    cls.def(
        "__init__",
        [](ByteBPETokenizer* self, Seq<std::string> vocabulary, Seq<std::pair<std::string, std::string>> merges,
           std::string unknown_token, std::string cls_token, std::string sep_token, bool add_prefix_space) {
            // nanobind hands __init__ uninitialised storage for the object, so the tokenizer is
            // constructed there with placement new, and the converted sequences' items are moved
            // in rather than copied.
            new (self) ByteBPETokenizer(std::move(vocabulary.items), std::move(merges.items), std::move(unknown_token),
                                        std::move(cls_token), std::move(sep_token), add_prefix_space);
        },
        "vocabulary"_a, "merges"_a, "unknown_token"_a = "<unk>", "cls_token"_a = "<s>", "sep_token"_a = "</s>",
        "add_prefix_space"_a = false);
    // The encode, tokenize and count methods come from the shared helpers in
    // subword_tokenizer_members.hpp, which take this class object.
    def_subword_encode(cls);
    def_subword_tokenize(cls);
    def_subword_counts(cls);
}

}  // namespace quorvel::python
