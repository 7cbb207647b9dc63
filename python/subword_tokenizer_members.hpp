#pragma once
// The members the three subword tokenizer classes share: encode (without the interpreter lock),
// vocabulary_size, cache_size and the static highway_enabled. tokenize is registered between encode and
// vocabulary_size by the classes that have it.
#include <cstdint>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "conversions.hpp"
#include "quorvel/encoders.hpp"

namespace quorvel::python {

template <class Tokenizer>
void def_subword_encode(nanobind::class_<Tokenizer>& cls) {
    using namespace nanobind::literals;
    cls.def(
        "encode",
        [](const Tokenizer& tokenizer, Seq<std::string> words, bool add_special_tokens) {
            return tokenizer.encode(words.items, add_special_tokens);
        },
        "words"_a, "add_special_tokens"_a = true, nanobind::call_guard<nanobind::gil_scoped_release>());
}

template <class Tokenizer>
void def_subword_tokenize(nanobind::class_<Tokenizer>& cls) {
    using namespace nanobind::literals;
    cls.def(
        "tokenize", [](const Tokenizer& tokenizer, const std::string& text) { return tokenizer.tokenize(text); },
        "text"_a, nanobind::call_guard<nanobind::gil_scoped_release>());
}

template <class Tokenizer>
void def_subword_counts(nanobind::class_<Tokenizer>& cls) {
    cls.def_prop_ro("vocabulary_size", [](const Tokenizer& tokenizer) { return tokenizer.vocabulary_size(); })
        .def_prop_ro("cache_size", [](const Tokenizer& tokenizer) { return tokenizer.cache_size(); })
        .def_prop_ro_static("highway_enabled", [](nanobind::handle) { return Tokenizer::highway_enabled(); });
}

}  // namespace quorvel::python
