"""The processor classes: the eleven subclasses unloaded, a loaded tokenize stage through both
constructors and through a pipeline, and stages handed out as their own classes."""
import gc
import pathlib
import threading
import time

import pytest

import model_writers
import quorvel._quorvel as q

# Class, processor name, and one call of every typed member (methods and typed properties).
STAGES = [
    ("LangIDProcessor", "langid", {
        "identify": lambda s: s.identify("Bonjour tout le monde"),
        "identify_many": lambda s: s.identify_many(("a", "b")),
    }),
    ("TokenizeProcessor", "tokenize", {
        "predict_labels": lambda s: s.predict_labels("A text."),
    }),
    ("MWTProcessor", "mwt", {
        "expand": lambda s: s.expand("don't"),
    }),
    ("POSProcessor", "pos", {}),
    ("LemmaProcessor", "lemma", {
        "lemmatize": lambda s: s.lemmatize(word="cats", pos=None),
    }),
    ("DepparseProcessor", "depparse", {}),
    ("NERProcessor", "ner", {
        "tag": lambda s: s.tag(tokens=["New", "York"]),
    }),
    ("SentimentProcessor", "sentiment", {
        "classify": lambda s: s.classify(["good"]),
        "classify_many": lambda s: s.classify_many([["a"], ("b", "c")], batch_size=2),
    }),
    ("ConstituencyProcessor", "constituency", {
        "uses_xpos": lambda s: s.uses_xpos,
        "parse": lambda s: s.parse(words=["the", "cat"], tags=["DT", "NN"]),
        "parse_many": lambda s: s.parse_many([["cat"]], [["NN"]]),
    }),
    ("CorefProcessor", "coref", {
        "predicts_singletons": lambda s: s.predicts_singletons,
        "predicts_zero_anaphora": lambda s: s.predicts_zero_anaphora,
    }),
    ("MorphSegProcessor", "morphseg", {
        "segment": lambda s: s.segment("unhappiness"),
        "segment_many": lambda s: s.segment_many(["un", "happy"]),
    }),
]
STAGE_IDS = [cls for cls, _, _ in STAGES]
EXTRA_MEMBERS = {"LangIDProcessor": {"lang_subset"}}


@pytest.mark.parametrize("cls_name,name,typed", STAGES, ids=STAGE_IDS)
def test_unloaded_stage(cls_name, name, typed):
    stage = getattr(q, cls_name)()
    assert type(stage).__bases__ == (q.Processor,)
    assert (stage.name, stage.provides, stage.implemented, stage.bundle_path) == (name, [name], False, None)
    assert repr(stage) == f"<{name} processor implemented=False>"
    assert stage.bulk_process([]) == []
    with pytest.raises(q.ProcessorNotImplementedError) as raised:
        stage.process(q.Document("Some text."))
    assert str(raised.value) == f"the '{name}' processor is registered but native inference is not implemented"
    for member, call in typed.items():
        with pytest.raises(q.ProcessorNotImplementedError) as raised:
            call(stage)
        assert type(raised.value) is q.ProcessorNotImplementedError, member
        assert raised.value.args == (f"the '{name}' processor has no loaded model bundle",), member


@pytest.mark.parametrize("cls_name,name,typed", STAGES, ids=STAGE_IDS)
def test_each_class_adds_exactly_its_own_members(cls_name, name, typed):
    cls = getattr(q, cls_name)
    added = {member for member in vars(cls) if not member.startswith("__")}
    assert added == {"bundle_path", *typed, *EXTRA_MEMBERS.get(cls_name, ())}


def test_unloaded_language_subset_is_empty():
    assert q.LangIDProcessor().lang_subset == []


@pytest.mark.parametrize("cls_name,name,typed", STAGES, ids=STAGE_IDS)
def test_loaded_constructor_without_a_bundle(tmp_path, cls_name, name, typed):
    # Every stage loads: without a bundle it fails in opening it.
    with pytest.raises(q.ModelBundleError):
        getattr(q, cls_name)(tmp_path / "missing", verify_checksums=True)


def test_pipeline_hands_out_each_stage_as_its_own_class():
    pipeline = q.Pipeline("en", [name for _, name, _ in STAGES])
    stages = pipeline.processors
    assert [type(stage).__name__ for stage in stages] == STAGE_IDS
    assert all(a is b for a, b in zip(stages, pipeline.processors))


# Every stage whose model can be written serves its typed members once loaded.
LOADABLE = [row for row in STAGES if row[1] in model_writers.WRITERS]


@pytest.mark.parametrize("cls_name,name,typed", LOADABLE, ids=[row[0] for row in LOADABLE])
def test_loaded_stage_serves_its_typed_members(tmp_path, cls_name, name, typed):
    model_writers.write_model_bundle(name, tmp_path / name)
    stage = getattr(q, cls_name)(tmp_path / name, verify_checksums=True)
    assert stage.implemented and stage.bundle_path == (tmp_path / name).resolve()
    assert repr(stage) == f"<{name} processor implemented=True>"
    for call in typed.values():
        call(stage)
    assert stage.bulk_process([]) == []


@pytest.mark.skipif("langid" not in model_writers.WRITERS, reason="no langid model writer")
def test_loaded_language_identification_keeps_its_subset(tmp_path):
    model_writers.write_model_bundle("langid", tmp_path)
    stage = q.LangIDProcessor(model_path=tmp_path, lang_subset=("fr", "en"))
    assert stage.lang_subset == ["fr", "en"]
    texts = ["The cat sat on the mat.", "Le chat", "Der Hund"]
    codes = stage.identify_many(texts)
    assert codes == [stage.identify(text) for text in texts] and set(codes) <= {"fr", "en"}


@pytest.mark.skipif("morphseg" not in model_writers.WRITERS, reason="no morphseg model writer")
def test_loaded_segmentation_agrees_with_its_batch_form(tmp_path):
    model_writers.write_model_bundle("morphseg", tmp_path)
    stage = q.MorphSegProcessor(tmp_path)
    words = ["unhappiness", "cats", "a"]
    assert stage.segment_many(words) == [stage.segment(word) for word in words]
    assert all(isinstance(m, str) for word in words for m in stage.segment(word))


# --- A loaded tokenize stage -------------------------------------------------------------------------

@pytest.fixture(scope="module")
def tokenize_model(tmp_path_factory):
    import tokenize_model as writer

    model_dir = writer.write_tokenize_model_dir(tmp_path_factory.mktemp("models"))
    bundle = model_dir / writer.RESOURCES_VERSION / "en" / f"tokenize_{writer.PACKAGE}"
    return model_dir, bundle.resolve()


TEXTS = [
    "The cat sat on the mat. Mr. Smith said don't e-mail me at 5 p.m. today!",
    "Hello world",
    "New York is big, and can't sleep. It is 12:30 now? Yes.",
]


def decoded_labels(text, labels):
    """Sentences of (token text, multi-word) read off one label per character."""
    sentences, sentence, buffer = [], [], ""
    for character, label in zip(text, labels):
        buffer += character
        if label == 0:
            continue
        token, buffer = buffer.strip(" "), ""
        if not token:
            continue  # a boundary on spaces alone ends nothing
        sentence.append((token, label in (3, 4)))
        if label in (2, 4):
            sentences.append(sentence)
            sentence = []
    assert buffer.strip(" ") == "", "the last token has no end label"
    if sentence:
        sentences.append(sentence)
    return sentences


def document_tokens(document):
    return [[(token.text, token.misc == "MWT=Yes") for token in sentence.tokens] for sentence in document.sentences]


@pytest.mark.parametrize("as_path", [str, pathlib.Path, lambda p: str(p).encode()])
def test_loaded_tokenize_stage(tokenize_model, as_path):
    _, bundle = tokenize_model
    stage = q.TokenizeProcessor(as_path(bundle))
    assert stage.implemented and stage.bundle_path == bundle and isinstance(stage.bundle_path, pathlib.Path)
    assert repr(stage) == "<tokenize processor implemented=True>"
    given = q.Document(TEXTS[0])
    result = stage.process(given)
    # The tokenizer writes a new document; the one passed in keeps its own storage.
    assert len(result.sentences) > 0 and len(given.sentences) == 0 and not (result == given)
    checked = q.TokenizeProcessor(model_path=bundle, verify_checksums=True)
    assert [t.text for t in checked(q.Document(TEXTS[0])).iter_tokens()] == \
        [t.text for t in stage.process(q.Document(TEXTS[0])).iter_tokens()]


def test_predicted_labels_decode_to_the_tokens_the_stage_writes(tokenize_model):
    stage = q.TokenizeProcessor(tokenize_model[1])
    produced = 0
    for text in TEXTS:
        labels = stage.predict_labels(text)
        assert len(labels) == len(text) and set(labels) <= {0, 1, 2, 3, 4}
        expected = decoded_labels(text, labels)
        assert document_tokens(stage.process(q.Document(text))) == expected
        produced += sum(len(s) for s in expected)
    assert produced > len(TEXTS)
    assert stage.predict_labels("") == []
    with pytest.raises(q.TokenizerModelError, match="predict_labels expects text containing one tokenizer paragraph"):
        stage.predict_labels("One.\n\nTwo.")


def test_tokenize_stage_through_a_pipeline(tokenize_model):
    model_dir, bundle = tokenize_model
    pipeline = q.Pipeline("en", "tokenize", model_dir=model_dir)
    stage = pipeline.processors[0]
    assert type(stage) is q.TokenizeProcessor and stage.bundle_path == bundle
    assert stage is pipeline.processors[0]
    alone = q.TokenizeProcessor(bundle)
    expected = [document_tokens(alone.process(q.Document(text))) for text in TEXTS]
    assert [document_tokens(d) for d in pipeline.process(TEXTS)] == expected
    del pipeline
    gc.collect()
    # The stage outlives its pipeline and keeps its plan.
    assert stage.predict_labels(TEXTS[0]) == alone.predict_labels(TEXTS[0])
    assert [document_tokens(d) for d in stage.bulk_process([q.Document(t) for t in TEXTS])] == expected


def test_loaded_constructor_refuses_a_bundle_of_another_processor(tmp_path):
    import bundles

    bundles.write_bundle(tmp_path, processor="pos")
    with pytest.raises(q.TokenizerModelError) as raised:
        q.TokenizeProcessor(tmp_path)
    assert type(raised.value) is q.TokenizerModelError
    assert str(raised.value) == "expected a tokenize bundle, got 'pos'"



def main_thread_ran_inside(call):
    """Runs call on a worker thread; true when this thread ran Python code well inside the call, which it
    cannot while the call holds the interpreter lock."""
    span, ticks = {}, []

    def work():
        span["start"] = time.perf_counter()
        call()
        span["end"] = time.perf_counter()

    worker = threading.Thread(target=work)
    worker.start()
    last = 0.0
    while worker.is_alive():
        now = time.perf_counter()
        if now - last > 0.001:
            ticks.append(now)
            last = now
    worker.join()
    assert span["end"] - span["start"] > 0.1, "the call is too short to tell"
    # The margins cover the interpreter's switch interval around the call's start and end.
    return any(span["start"] + 0.03 < tick < span["end"] - 0.03 for tick in ticks)


def test_inference_releases_the_interpreter_lock(tokenize_model):
    stage = q.TokenizeProcessor(tokenize_model[1])
    # Long enough that even a fast machine takes well over a tenth of a second on each call.
    text = "The cat sat on the mat. " * 24000
    assert main_thread_ran_inside(lambda: stage.predict_labels(text))
    assert main_thread_ran_inside(lambda: stage.process(q.Document(text)))
    assert main_thread_ran_inside(lambda: stage.bulk_process([q.Document(text)]))


def test_entity_tagging_releases_the_interpreter_lock(fixture_dir):
    # The pos and depparse stages have no typed members of their own; the entity tagger's runs one long
    # sentence through the tagger.
    stage = q.NERProcessor(fixture_dir / "ner" / "plain")
    tokens = ["New", "York", "is", "big", "Paris"] * 1600
    assert main_thread_ran_inside(lambda: stage.tag(tokens))
