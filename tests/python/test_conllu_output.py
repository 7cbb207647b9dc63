"""The EWT document written as CoNLL-U by the engine reads back, with the
conllu package, to the treebank's own sentences, tokens and words.

The C++ test EwtRoundTripTest builds the document from the treebank and writes
its CoNLL-U text to <build>/fixtures/ewt_roundtrip.conllu; ctest runs before
pytest, so the file is there when this test runs against that build tree.
"""
import conllu
import pytest


@pytest.fixture(scope="module")
def sentences(fixture_dir, data_dir):
    written = fixture_dir / "ewt_roundtrip.conllu"
    if not written.exists():
        pytest.skip(f"{written} is written by the C++ tests (run ctest first)")
    treebank = data_dir / "en_ewt-ud-dev.conllu"
    if not treebank.exists():
        pytest.skip(f"missing {treebank}")
    ours = conllu.parse(written.read_text(encoding="utf-8"))
    theirs = conllu.parse(treebank.read_text(encoding="utf-8"))
    return ours, theirs


def test_same_sentences_and_metadata(sentences):
    ours, theirs = sentences
    assert len(ours) == len(theirs) == 2001
    for mine, original in zip(ours, theirs):
        assert dict(mine.metadata) == dict(original.metadata)


def test_same_tokens_and_words(sentences):
    ours, theirs = sentences
    counts = {"range": 0, "word": 0, "empty": 0}
    for mine, original in zip(ours, theirs):
        assert len(mine) == len(original), original.metadata["sent_id"]
        for token, expected in zip(mine, original):
            assert dict(token) == dict(expected), original.metadata["sent_id"]
            token_id = token["id"]
            if isinstance(token_id, tuple):
                counts["range" if token_id[1] == "-" else "empty"] += 1
            else:
                counts["word"] += 1
    assert counts == {"range": 359, "word": 25147, "empty": 4}
