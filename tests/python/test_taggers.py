"""The loaded pos, ner and depparse stages through their Python classes: results equal the eager references'
fixtures, the entity tagger's typed call, and the models' errors."""
import json

import pytest

import quorvel._quorvel as q


def reference(fixture_dir, kind):
    return json.loads((fixture_dir / kind / "reference.json").read_text(encoding="utf-8"))


def document_of(sentences, **fields):
    """A pre-tokenised document; `fields` maps a word field to one list of values per sentence."""
    rows = []
    for s, words in enumerate(sentences):
        rows.append([dict({"id": i + 1, "text": text}, **{key: values[s][i] for key, values in fields.items()
                                                           if values[s][i] is not None})
                     for i, text in enumerate(words)])
    return q.Document.from_dict(rows)


def test_the_tagger_stage_writes_the_reference_tags(fixture_dir):
    expected = reference(fixture_dir, "pos")["plain"]
    stage = q.POSProcessor(fixture_dir / "pos" / "plain", verify_checksums=True)
    assert stage.implemented and stage.name == "pos"
    want = [[tuple(None if value == "_" else value for value in tag) for tag in sentence]
            for sentence in expected["tags"]]
    for document in (stage.process(document_of(expected["sentences"])),
                     stage.bulk_process([document_of(expected["sentences"])])[0]):
        got = [[(w.upos, w.xpos, w.feats) for w in sentence.words] for sentence in document.sentences]
        assert got == want


def test_the_entity_stage_tags_tokens_and_builds_spans(fixture_dir):
    expected = reference(fixture_dir, "ner")["plain"]
    stage = q.NERProcessor(fixture_dir / "ner" / "plain")
    for tokens, tags in zip(expected["sentences"], expected["tags"]):
        assert stage.tag(tokens) == tags
        assert stage.tag(tokens=tokens) == tags
    assert stage.tag([]) == []
    document = stage.process(document_of(expected["sentences"]))
    assert [token.ner for sentence in document.sentences for token in sentence.tokens] == \
        [tag for tags in expected["tags"] for tag in tags]
    assert len(document.ents) == sum(tag[:2] in ("B-", "S-") for tags in expected["tags"] for tag in tags)
    with pytest.raises(q.ProcessorNotImplementedError, match="the 'ner' processor has no loaded model bundle"):
        q.NERProcessor().tag(["a"])


def test_the_parser_stage_writes_the_reference_trees(fixture_dir):
    expected = reference(fixture_dir, "depparse")["plain"]
    sentences = [[word["text"] for word in sentence] for sentence in expected["sentences"]]
    fields = {key: [[word[key] for word in sentence] for sentence in expected["sentences"]]
              for key in ("lemma", "upos", "xpos", "feats")}
    stage = q.DepparseProcessor(fixture_dir / "depparse" / "plain")
    want = [[tuple(pair) for pair in parse] for parse in expected["parses"]]
    for document in (stage.process(document_of(sentences, **fields)),
                     stage.bulk_process([document_of(sentences, **fields)])[0]):
        assert [[(w.head, w.deprel) for w in s.words] for s in document.sentences] == want
    with pytest.raises(q.DepparseModelError, match="POS must run before depparse"):
        stage.process(document_of([["untagged", "words"]]))


@pytest.mark.parametrize("kind, error, message", [
    ("pos", "POSModelError", "expected a POS bundle, got 'ner'"),
    ("ner", "NERModelError", "expected an NER bundle, got 'pos'"),
    ("depparse", "DepparseModelError", "expected a depparse bundle, got 'pos'"),
])
def test_refused_bundles_raise_the_models_errors(fixture_dir, kind, error, message):
    stage = {"pos": q.POSProcessor, "ner": q.NERProcessor, "depparse": q.DepparseProcessor}[kind]
    with pytest.raises(getattr(q, error), match=message) as raised:
        stage(fixture_dir / kind / "errors" / "wrong_processor")
    assert isinstance(raised.value, q.ModelBundleError)
