// The eleven Processor subclasses, one per registry name, derived from one
// template: each class gets its unloaded constructor, its loaded constructor and
// bundle_path, then its typed members, which forward to the stage's own typed
// operation. An unloaded stage refuses those with "has no loaded model bundle".
//
// Stages reach Python through shared pointers of the base (Pipeline.processors)
// as instances of their run-time class, and the same stage gives the same
// Python object while that object lives.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nanobind/stl/filesystem.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "conversions.hpp"
#include "module_parts.hpp"
#include "quorvel/pipeline.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace quorvel::python {

namespace {

using Release = nb::call_guard<nb::gil_scoped_release>;
using Path = std::filesystem::path;
using Strings = std::vector<std::string>;

template <class Stage>
using StageClass = nb::class_<Stage, Processor>;

template <class Stage>
void def_loaded_constructor(StageClass<Stage>& cls) {
    if constexpr (std::is_same_v<Stage, LangIDProcessor>) {
        cls.def(
            "__init__",
            [](Stage* self, Path model_path, bool verify_checksums, Seq<std::string> lang_subset) {
                new (self) Stage(std::move(model_path), verify_checksums, std::move(lang_subset.items));
            },
            "model_path"_a, "verify_checksums"_a = false, "lang_subset"_a = nb::list());
    } else {
        cls.def(
            "__init__",
            [](Stage* self, Path model_path, bool verify_checksums) {
                new (self) Stage(std::move(model_path), verify_checksums);
            },
            "model_path"_a, "verify_checksums"_a = false);
    }
}

// What every subclass has before its typed members: the two constructors, tried
// in this order, and bundle_path (None while unloaded).
template <class Stage>
StageClass<Stage> stage_class(nb::module_& m, const char* name) {
    StageClass<Stage> cls(m, name);
    cls.def(nb::init<>());
    def_loaded_constructor<Stage>(cls);
    cls.def_prop_ro("bundle_path", [](const Stage& stage) { return stage.bundle_path(); });
    return cls;
}

std::vector<Strings> nested_items(Seq<Seq<std::string>>&& outer) {
    std::vector<Strings> items;
    items.reserve(outer.items.size());
    for (Seq<std::string>& inner : outer.items) items.push_back(std::move(inner.items));
    return items;
}

}  // namespace

void register_processor_stages(nb::module_& m) {
    // Registry order. Inference members release the interpreter lock; properties keep it.
    stage_class<LangIDProcessor>(m, "LangIDProcessor")
        .def_prop_ro("lang_subset", [](const LangIDProcessor& stage) { return stage.language_subset(); })
        .def("identify", &LangIDProcessor::identify, Release())
        .def(
            "identify_many",
            [](const LangIDProcessor& stage, Seq<std::string> texts) { return stage.identify_many(texts.items); },
            Release());

    stage_class<TokenizeProcessor>(m, "TokenizeProcessor")
        .def("predict_labels", &TokenizeProcessor::predict_labels, Release());

    stage_class<MWTProcessor>(m, "MWTProcessor").def("expand", &MWTProcessor::expand, Release());

    stage_class<POSProcessor>(m, "POSProcessor");

    stage_class<LemmaProcessor>(m, "LemmaProcessor")
        .def("lemmatize", &LemmaProcessor::lemmatize, "word"_a, "pos"_a = nb::none(), Release());

    stage_class<DepparseProcessor>(m, "DepparseProcessor");

    stage_class<NERProcessor>(m, "NERProcessor")
        .def(
            "tag", [](const NERProcessor& stage, Seq<std::string> tokens) { return stage.tag(tokens.items); },
            "tokens"_a, Release());

    stage_class<SentimentProcessor>(m, "SentimentProcessor")
        .def(
            "classify",
            [](const SentimentProcessor& stage, Seq<std::string> tokens) { return stage.classify(tokens.items); },
            "tokens"_a, Release())
        .def(
            "classify_many",
            [](const SentimentProcessor& stage, Seq<Seq<std::string>> sentences, Int<std::uint64_t> batch_size) {
                return stage.classify_many(nested_items(std::move(sentences)),
                                           static_cast<std::size_t>(batch_size.value));
            },
            "sentences"_a, "batch_size"_a = 5000, Release());

    stage_class<ConstituencyProcessor>(m, "ConstituencyProcessor")
        .def_prop_ro("uses_xpos", [](const ConstituencyProcessor& stage) { return stage.uses_xpos(); })
        .def(
            "parse",
            [](const ConstituencyProcessor& stage, Seq<std::string> words, Seq<std::string> tags) {
                return stage.parse(words.items, tags.items);
            },
            "words"_a, "tags"_a, Release())
        .def(
            "parse_many",
            [](const ConstituencyProcessor& stage, Seq<Seq<std::string>> sentences, Seq<Seq<std::string>> tags) {
                return stage.parse_many(nested_items(std::move(sentences)), nested_items(std::move(tags)));
            },
            "sentences"_a, "tags"_a, Release());

    stage_class<CorefProcessor>(m, "CorefProcessor")
        .def_prop_ro("predicts_singletons", [](const CorefProcessor& stage) { return stage.predicts_singletons(); })
        .def_prop_ro("predicts_zero_anaphora",
                     [](const CorefProcessor& stage) { return stage.predicts_zero_anaphora(); });

    stage_class<MorphSegProcessor>(m, "MorphSegProcessor")
        .def("segment", &MorphSegProcessor::segment, "word"_a, Release())
        .def(
            "segment_many",
            [](const MorphSegProcessor& stage, Seq<std::string> words) { return stage.segment_many(words.items); },
            "words"_a, Release());
}

}  // namespace quorvel::python
