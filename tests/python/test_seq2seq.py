"""The mwt and lemma stages through the Python pipeline, against the eager references run one after another."""
import json
import re

import pytest

import quorvel._quorvel as q


@pytest.fixture(scope="module")
def seq2seq_dir(fixture_dir):
    return fixture_dir / "seq2seq"


@pytest.fixture(scope="module")
def expected(seq2seq_dir):
    return json.loads((seq2seq_dir / "reference.json").read_text(encoding="utf-8"))["pipeline"]


def sentences_of(document):
    return [[[token.text, [[word.id, word.text, word.lemma] for word in token.words]] for token in sentence.tokens]
            for sentence in document.sentences]


def test_pipeline_equals_the_references(seq2seq_dir, expected):
    pipeline = q.Pipeline("en", "tokenize,mwt,lemma", model_dir=seq2seq_dir / "models", verify_model_checksums=True)
    for text, sentences in zip(expected["texts"], expected["documents"]):
        document = pipeline(text)
        assert sentences_of(document) == sentences, text
        assert all("MWT=Yes" not in (token.misc or "") for sentence in document.sentences for token in sentence.tokens)
    batch = pipeline.bulk_process(expected["texts"])
    assert [sentences_of(document) for document in batch] == expected["documents"]


def test_expanded_words_reach_the_dictionary_form(seq2seq_dir, expected):
    pipeline = q.Pipeline("en", ["tokenize", "mwt", "lemma"], model_dir=seq2seq_dir / "models")
    document = pipeline(expected["texts"][0])
    rows = [row for sentence in document.to_dict() for row in sentence]
    ranges = [row for row in rows if isinstance(row["id"], (list, tuple)) and len(row["id"]) == 2]
    assert ranges, "a multi-word token is written as an id range"
    assert all("lemma" in row for row in rows if not isinstance(row["id"], (list, tuple)))


def test_a_lemmatizer_that_reads_tags_needs_the_tagger(seq2seq_dir):
    with pytest.raises(q.ProcessorRequirementsError, match="processor 'lemma' is missing requirements: pos"):
        q.Pipeline("en", "tokenize,lemma", model_dir=seq2seq_dir / "models_tagged")


def test_bad_bundles_raise_their_model_errors(seq2seq_dir, tmp_path):
    import shutil

    import bundles

    model_dir = tmp_path / "models"
    shutil.copytree(seq2seq_dir / "models", model_dir)
    base = bundles.bundle_dir(model_dir, "1.14.0", "en", "")
    shutil.rmtree(base / "lemma_random")
    shutil.copytree(seq2seq_dir / "errors" / "lemma_no_pos_dict", base / "lemma_random")
    with pytest.raises(q.LemmaModelError, match="missing JSON key 'pos_dict' at assets"):
        q.Pipeline("en", "tokenize,mwt,lemma", model_dir=model_dir, package="random")
    shutil.rmtree(base / "lemma_random")
    shutil.copytree(seq2seq_dir / "errors" / "s2s_attn_dot", base / "lemma_random")
    with pytest.raises(q.Seq2SeqModelError, match="supports soft attention"):
        q.Pipeline("en", "tokenize,mwt,lemma", model_dir=model_dir)


def test_processor_classes_forward_to_their_plans(seq2seq_dir):
    mwt = q.MWTProcessor(seq2seq_dir / "mwt_dict", True)
    assert mwt.implemented
    assert mwt.expand("Della") == "Di la" and mwt.expand("DeLLa") == "DeLLa"
    lemma = q.LemmaProcessor(seq2seq_dir / "lemma_dict")
    assert lemma.lemmatize("mice", "NOUN") == "mouse"
    assert lemma.lemmatize(word="is", pos=None) == "be"
    assert list(q.LemmaProcessor(seq2seq_dir / "lemma_pos_edit").requires) == ["tokenize", "pos"]
    with pytest.raises(q.Seq2SeqModelError, match="supports soft attention"):
        q.LemmaProcessor(seq2seq_dir / "errors" / "s2s_attn_dot")
    with pytest.raises(q.MWTModelError, match="expected an MWT bundle, got 'lemma'"):
        q.MWTProcessor(seq2seq_dir / "lemma_dict")


@pytest.mark.parametrize("bundle, processor, error, message", [
    # Layer counts far beyond the bundle's tensors, which once sized the list of weight names.
    ("s2s_layers_huge", "LemmaProcessor", "Seq2SeqModelError", "invalid seq2seq dimensions in assets.config"),
    ("s2s_mwt_layers_huge", "MWTProcessor", "Seq2SeqModelError", "invalid seq2seq dimensions in assets.config"),
    ("mwt_pieces_layers_huge", "MWTProcessor", "MWTModelError", "invalid MWT classifier dimensions in assets.config"),
    # A copy gate without its row, which once crashed the first prediction.
    ("s2s_copy_gate_rows", "LemmaProcessor", "Seq2SeqModelError",
     "seq2seq tensor has an unexpected shape: 'copy_gate.weight'"),
])
def test_bundle_numbers_are_refused_with_model_errors(seq2seq_dir, bundle, processor, error, message):
    with pytest.raises(getattr(q, error), match=re.escape(message)):
        getattr(q, processor)(seq2seq_dir / "errors" / bundle)
