"""Pipeline configuration from Python, its stages, processing forms and processor_specs()."""
import collections
import pathlib
import types

import pytest

import quorvel._quorvel as q

SPECS = {
    "langid": ([], "extended", True),
    "tokenize": ([], "ud", True),
    "mwt": (["tokenize"], "ud", True),
    "pos": (["tokenize"], "ud", True),
    "lemma": (["tokenize"], "ud", True),
    "depparse": (["tokenize", "pos", "lemma"], "ud", True),
    "ner": (["tokenize"], "extended", True),
    "sentiment": (["tokenize"], "extended", True),
    "constituency": (["tokenize", "pos"], "extended", True),
    "coref": (["tokenize"], "coref", False),
    "morphseg": (["tokenize"], "extended", True),
}


def test_processor_specs():
    table = q.processor_specs()
    assert list(table) == list(SPECS)
    for name, (requires, module, implemented) in SPECS.items():
        assert list(table[name]) == ["requires", "provides", "module", "implemented"]
        assert table[name] == {"requires": requires, "provides": [name], "module": module,
                               "implemented": implemented}
    assert q.processor_specs() is not table


def test_defaults():
    pipeline = q.Pipeline("en")
    assert [stage.name for stage in pipeline.processors] == ["tokenize", "mwt", "pos", "lemma", "depparse"]
    assert pipeline.lang == "en" and pipeline.package == "default"
    assert pipeline.model_dir is None and pipeline.resources_version == "1.14.0"
    assert repr(pipeline) == "<Pipeline lang=en processors=5>"
    with pytest.raises(q.ProcessorNotImplementedError, match="'tokenize'"):
        pipeline("A text.")


@pytest.mark.parametrize("processors,names", [
    (" tokenize ,\t,pos\n", ["tokenize", "pos"]),
    (("tokenize", "pos"), ["tokenize", "pos"]),
    (["tokenize"], ["tokenize"]),
    ("", []),
    ([], []),
])
def test_processor_names(processors, names):
    assert [stage.name for stage in q.Pipeline("en", processors).processors] == names


def test_empty_pipeline_returns_the_text_as_a_document():
    pipeline = q.Pipeline("fr", "")
    assert repr(pipeline) == "<Pipeline lang=fr processors=0>"
    document = pipeline.process("Bonjour.")
    assert document.text == "Bonjour." and len(document.sentences) == 0
    given = q.Document("x")
    assert pipeline(given) == given  # the stages see the caller's storage
    assert [d.text for d in pipeline.process(["a", "b"])] == ["a", "b"]
    assert [d == given for d in pipeline.bulk_process([given])] == [True]
    assert pipeline.process_many(("a",))[0].text == "a"
    assert pipeline.process([]) == []


@pytest.mark.parametrize("call", [
    lambda p: p.bulk_process("text"),
    lambda p: p.process_many("text"),
    lambda p: p.process(5),
    lambda p: p.process(None),
    lambda p: p.process(["a", q.Document()]),
    lambda p: p.process(text="a"),
])
def test_processing_arguments(call):
    with pytest.raises(TypeError):
        call(q.Pipeline("en", ""))


def test_package_mapping():
    pipeline = q.Pipeline("en", "tokenize,pos", package={"pos": "gsd"})
    assert pipeline.package == {"pos": "gsd"}
    ordered = q.Pipeline("en", "tokenize,pos", package=collections.OrderedDict([("tokenize", "b"), ("pos", "a")]))
    assert list(ordered.package.items()) == [("pos", "a"), ("tokenize", "b")]
    assert q.Pipeline("en", "tokenize", package={}).package == {}
    proxy = types.MappingProxyType({"tokenize": "ewt"})
    assert q.Pipeline("en", "tokenize", package=proxy).package == {"tokenize": "ewt"}


@pytest.mark.parametrize("kwargs,error,message", [
    ({"package": 5}, TypeError, "package must be a string or mapping from processor names to package names"),
    ({"package": ["pos"]}, TypeError, "package must be a string or mapping from processor names to package names"),
    ({"package": {"tokenize": 1}}, TypeError, "package mapping processor names and package names must be strings"),
    ({"package": {1: "x"}}, TypeError, "package mapping processor names and package names must be strings"),
    ({"package": {"ner": "x"}}, ValueError, "package was specified for unrequested processor: 'ner'"),
    ({"package": {"tokenize": ""}}, ValueError, "package for processor 'tokenize' cannot be empty"),
    ({"package": ""}, ValueError, "a pipeline package cannot be empty"),
    ({"resources_version": ""}, ValueError, "a pipeline resources version cannot be empty"),
    ({"processors": "tokenize,tokenize"}, ValueError, "a processor may only appear once in a pipeline: 'tokenize'"),
    ({"processors": "tokenize,parse"}, ValueError, "unknown processor: 'parse'"),
    ({"processors": ["tokenize", 1]}, RuntimeError, "std::bad_cast"),
    ({"processors": 5, "package": 5}, RuntimeError, "std::bad_cast"),  # processors are converted first
])
def test_configuration_errors(kwargs, error, message):
    kwargs = {"processors": "tokenize", **kwargs}
    with pytest.raises(error) as raised:
        q.Pipeline("en", **kwargs)
    assert type(raised.value) is error
    assert str(raised.value) == message


@pytest.mark.parametrize("kwargs", [
    {"package": None}, {"processors": None}, {"lang": None}, {"resources_version": None},
    {"langid_lang_subset": None}, {"langid_lang_subset": "en"}, {"lang": 5}, {"model_dir": 5},
])
def test_refused_argument_types(kwargs):
    kwargs = {"lang": "en", "processors": "", **kwargs}
    with pytest.raises(TypeError):
        q.Pipeline(**kwargs)


def test_model_dir_and_keywords(tmp_path):
    pipeline = q.Pipeline(lang="en", processors=[], package="p", model_dir=tmp_path, resources_version="2",
                          verify_model_checksums=True, langid_lang_subset=("en", "fr"))
    assert pipeline.model_dir == tmp_path and isinstance(pipeline.model_dir, pathlib.Path)
    assert pipeline.package == "p" and pipeline.resources_version == "2"


def test_stages_are_shared_and_outlive_the_pipeline():
    pipeline = q.Pipeline("en", "tokenize,pos")
    stages = pipeline.processors
    assert all(isinstance(stage, q.Processor) for stage in stages)
    assert pipeline.processors[0] is stages[0]  # the same stage gives the same object while it lives
    del pipeline
    tokenize, pos = stages
    assert (tokenize.name, tokenize.requires, tokenize.provides, tokenize.module) == ("tokenize", [], ["tokenize"], "ud")
    assert pos.requires == ["tokenize"] and pos.implemented is False
    assert repr(pos) == "<pos processor implemented=False>"


def test_unloaded_stage_entry_points():
    stage = q.Pipeline("en", "tokenize,pos").processors[1]
    message = "the 'pos' processor is registered but native inference is not implemented"
    for call in (lambda: stage.process(q.Document("x")), lambda: stage(q.Document("x")),
                 lambda: stage.bulk_process([q.Document("x")])):
        with pytest.raises(q.ProcessorNotImplementedError) as raised:
            call()
        assert str(raised.value) == message
    assert stage.bulk_process([]) == []
    for call in (lambda: stage.process("text"), lambda: stage.bulk_process("text"),
                 lambda: stage.process(document=q.Document())):
        with pytest.raises(TypeError):
            call()
