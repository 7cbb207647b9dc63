"""The default pipeline "tokenize,mwt,pos,lemma,depparse" end to end over one generated model directory (random
weights, realistic sizes): against the chain of eager references, in batches, over pre-tokenised documents,
and its CoNLL-U read back with conllu; the main job (scripts/demo.py) prints it and fails when it cannot."""
import json
import os
import pathlib
import shutil
import subprocess
import sys

import conllu
import pytest

import quorvel._quorvel as q

FIELDS = ("text", "lemma", "upos", "xpos", "feats", "head", "deprel")


@pytest.fixture(scope="module")
def default_dir(fixture_dir):
    return fixture_dir / "default_pipeline"


@pytest.fixture(scope="module")
def expected(default_dir):
    return json.loads((default_dir / "reference.json").read_text(encoding="utf-8"))


@pytest.fixture(scope="module")
def pipeline(default_dir):
    return q.Pipeline("en", model_dir=default_dir / "models", verify_model_checksums=True)


def words_of(document):
    return [[{field: getattr(word, field) for field in FIELDS} for word in sentence.words]
            for sentence in document.sentences]


def reference_words(document):
    return [[{field: word[field] for field in FIELDS} for word in sentence] for sentence in document]


def test_the_default_processors_are_loaded(pipeline):
    assert [stage.name for stage in pipeline.processors] == ["tokenize", "mwt", "pos", "lemma", "depparse"]
    assert all(stage.implemented for stage in pipeline.processors)


def test_texts_equal_the_chain_of_references(pipeline, expected):
    for text, document in zip(expected["texts"], expected["documents"]):
        assert words_of(pipeline(text)) == reference_words(document), text
    batch = pipeline.bulk_process(expected["texts"])
    assert [words_of(document) for document in batch] == [reference_words(d) for d in expected["documents"]]


def test_every_sentence_gets_a_single_rooted_tree(pipeline, expected):
    for document in pipeline.bulk_process(expected["texts"]):
        for sentence in document.sentences:
            heads = [word.head for word in sentence.words]
            assert heads.count(0) == 1
            for start in range(1, len(heads) + 1):
                node, steps = start, 0
                while node != 0 and steps <= len(heads):
                    node, steps = heads[node - 1], steps + 1
                assert node == 0, heads


def test_pre_tokenised_documents_run_through_the_stages_after_the_tokenizer(pipeline, expected):
    # The reference's words as single-word tokens, without any annotation: the stages after the tokenizer
    # give them what the whole pipeline gives the text.
    for document in expected["documents"]:
        if not document:
            continue
        sentences = [[{"id": word["id"], "text": word["text"]} for word in sentence] for sentence in document]
        annotated = q.Document.from_dict(sentences)
        for stage in pipeline.processors[1:]:
            annotated = stage.process(annotated)
        assert words_of(annotated) == reference_words(document)


def test_conllu_output_reads_back(pipeline, expected):
    for text in expected["texts"]:
        document = pipeline(text)
        parsed = conllu.parse(format(document, "c") + "\n\n")
        assert len(parsed) == len(document.sentences), text
        for sentence, tokens in zip(document.sentences, parsed):
            words = [token for token in tokens if isinstance(token["id"], int)]
            assert len(words) == len(sentence.words)
            for word, token in zip(sentence.words, words):
                feats = dict(item.split("=", 1) for item in word.feats.split("|")) if word.feats else None
                assert (token["form"], token["lemma"], token["upos"], token["xpos"], token["feats"], token["head"],
                        token["deprel"]) == (word.text, word.lemma, word.upos, word.xpos, feats, word.head,
                                             word.deprel)


DEMO = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "demo.py"


def run_main_job(build_dir, script, text):
    env = dict(os.environ, PYTHONPATH=str(build_dir / "python"), OMP_NUM_THREADS="1")
    return subprocess.run([sys.executable, str(script), text], capture_output=True, text=True, env=env, timeout=600)


def test_the_main_job_prints_conllu_and_says_the_weights_are_random(build_dir):
    result = run_main_job(build_dir, DEMO, "The cat sat on the mat. It didn't move!")
    assert result.returncode == 0, result.stderr
    assert "random weights" in result.stderr
    sentences = conllu.parse(result.stdout)
    assert sentences and all(sentence for sentence in sentences)
    for sentence in sentences:
        words = [token for token in sentence if isinstance(token["id"], int)]
        assert [token["head"] for token in words].count(0) == 1
        assert all(token["upos"] and token["deprel"] for token in words)


def test_the_main_job_fails_when_it_cannot_build_the_pipeline(build_dir, tmp_path):
    # Away from the source tree the demo finds no tooling to write its model directory with.
    script = tmp_path / "scripts" / "demo.py"
    script.parent.mkdir()
    shutil.copy(DEMO, script)
    result = run_main_job(build_dir, script, "Some text.")
    assert result.returncode != 0
    assert result.stdout == ""
