"""The CorefPlan and CorefPrediction classes: construction, resolve against the eager reference, argument
conversion and errors; coreference in a pipeline and its documents' dictionary form."""
import json
import pathlib
import threading

import pytest

import quorvel._quorvel as q


@pytest.fixture(scope="module")
def coref_dir(fixture_dir):
    return fixture_dir / "coref"


@pytest.fixture(scope="module")
def reference(coref_dir):
    return json.loads((coref_dir / "reference.json").read_text())


@pytest.fixture(scope="module")
def plan(coref_dir):
    return q.CorefPlan(coref_dir / "bundles" / "full")


def as_lists(prediction):
    return {"word_clusters": prediction.word_clusters,
            "span_clusters": [[list(span) for span in cluster] for cluster in prediction.span_clusters],
            "zero_words": prediction.zero_words}


def test_resolves_as_the_eager_reference(plan, reference):
    for case in reference["full"]["resolve"]:
        prediction = plan.resolve(case["words"], case["sentence_ids"], case["speakers"])
        assert as_lists(prediction) == case["prediction"]
    spans = [span for case in reference["full"]["resolve"]
             for cluster in plan.resolve(case["words"], case["sentence_ids"], case["speakers"]).span_clusters
             for span in cluster]
    assert spans and all(isinstance(span, tuple) and len(span) == 2 for span in spans)


def test_arguments(plan, reference):
    case = reference["full"]["resolve"][0]
    words, ids = case["words"], case["sentence_ids"]
    expected = as_lists(plan.resolve(words, ids, ["_"] * len(words)))
    # Speakers left out count as "_"; keywords and any sequence are taken.
    assert as_lists(plan.resolve(words, ids)) == expected
    assert as_lists(plan.resolve(words=tuple(words), sentence_ids=tuple(ids), speakers=[])) == expected
    empty = plan.resolve([], [])
    assert (empty.word_clusters, empty.span_clusters, empty.zero_words) == ([], [], [])


@pytest.mark.parametrize("arguments,message", [
    ((["a", "b"], [0]), "coref words and sentence ids must have equal lengths"),
    ((["a", "b"], [0, 0], ["x"]), "coref words and speakers must have equal lengths"),
    ((["a", "b"], [0, 2]), "coref sentence id is outside the document"),
])
def test_resolve_errors(plan, arguments, message):
    with pytest.raises(ValueError) as raised:
        plan.resolve(*arguments)
    assert str(raised.value) == message


@pytest.mark.parametrize("arguments", [
    (["a"], [-1]), ("ab", [0, 0]), (["a"], [0.0]), (None, []), (["a"], [0], None), ([1], [0]),
])
def test_resolve_refuses_unconvertible_arguments(plan, arguments):
    with pytest.raises(TypeError):
        plan.resolve(*arguments)


def test_construction(coref_dir):
    plan = q.CorefPlan(bundle_path=str(coref_dir / "bundles" / "plain"), verify_checksums=True)
    assert (plan.predicts_singletons, plan.predicts_zero_anaphora) == (False, False)
    full = q.CorefPlan(coref_dir / "bundles" / "full")
    assert (full.predicts_singletons, full.predicts_zero_anaphora) == (True, True)
    with pytest.raises(TypeError):
        q.CorefPlan(coref_dir / "bundles" / "plain", 1)
    with pytest.raises(TypeError):
        q.CorefPrediction()
    with pytest.raises(AttributeError):
        full.anything = 1


@pytest.mark.parametrize("case,error,message", [
    ("processor_ner", q.CorefModelError, "expected a coref bundle, got 'ner'"),
    ("dtype_int32", q.CorefModelError, "ATen view does not support coref bundle dtype: int32"),
    ("conv_kernel_four", q.CorefModelError, "coref tensor has an unexpected shape: 'sp.conv.0.weight'"),
    # Assets errors are not rewrapped.
    ("hidden_size_missing", RuntimeError, "missing JSON key 'hidden_size' at assets.config"),
    ("transformer_backend", q.TransformerError, "unsupported transformer runtime backend"),
])
def test_refused_bundles(coref_dir, case, error, message):
    with pytest.raises(error) as raised:
        q.CorefPlan(coref_dir / "errors" / case)
    assert type(raised.value) is error
    assert str(raised.value) == message
    with pytest.raises(q.ModelBundleError):
        q.CorefPlan(coref_dir / "errors" / "checksum", True)


def test_a_blank_word_fails_the_call(plan):
    with pytest.raises(q.CorefModelError) as raised:
        plan.resolve(["he", "blank"], [0, 0])
    assert str(raised.value) == "coref tokenizer produced a blank word at index 1"


def test_threads_resolve_at_once(plan, reference):
    case = reference["full"]["resolve"][1]
    results = [None] * 4

    def run(i):
        results[i] = as_lists(plan.resolve(case["words"], case["sentence_ids"], case["speakers"]))

    threads = [threading.Thread(target=run, args=(i,)) for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [case["prediction"]] * 4


def test_bundle_keeps_the_plan_alive(coref_dir):
    plan = q.CorefPlan(coref_dir / "bundles" / "plain")
    bundle = plan.bundle
    del plan
    assert bundle.processor == "coref"
    assert bundle.checksums_verified is False
    assert isinstance(bundle.path, pathlib.Path)


def without_chains(dicts):
    # Chains are not read back, and a lemma "_" (that of every generated empty word) reads as no lemma.
    return [[{key: value for key, value in entry.items()
              if key != "coref_chains" and (key, value) != ("lemma", "_")} for entry in sentence]
            for sentence in dicts]


def test_pipeline_documents_survive_their_dictionary_form(fixture_dir, data_dir):
    text = "\n\n".join(line[len("# text = "):] for line in
                       (data_dir / "en_ewt-ud-dev.conllu").read_text(encoding="utf-8").splitlines()
                       if line.startswith("# text = "))[:6000]
    pipeline = q.Pipeline("en", "tokenize,coref", model_dir=fixture_dir / "pipeline" / "single")
    stage = pipeline.processors[1]
    assert type(stage) is q.CorefProcessor and stage.implemented
    assert (stage.predicts_singletons, stage.predicts_zero_anaphora) == (True, True)
    document = pipeline.process(text)
    assert document.coref and all(isinstance(chain, q.CorefChain) for chain in document.coref)
    dicts = document.to_dict()
    empty = [entry["id"] for sentence in dicts for entry in sentence if isinstance(entry["id"], tuple)]
    assert any(word == 0 for word, _ in empty) and any(word > 0 for word, _ in empty)
    assert any("coref_chains" in entry for sentence in dicts for entry in sentence)
    # Empty words before the first word (0.k) read back as empty words, so the whole form survives.
    again = q.Document.from_dict(dicts, text)
    assert without_chains(again.to_dict()) == without_chains(dicts)
    # A second run over the same document gives the same form.
    assert pipeline.process(document).to_dict() == dicts
