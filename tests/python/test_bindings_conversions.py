"""Argument conversions every binding shares: integers with int() semantics, strict
booleans, sequences that are not strings, None, paths."""
import pathlib

import pytest

import quorvel._quorvel as q


class WithInt:
    def __int__(self):
        return 2


class WithIndex:
    def __index__(self):
        return 1


@pytest.fixture
def doc():
    return q.Document("aé bc")  # five code points, six bytes


@pytest.mark.parametrize("index,expected", [
    (0, 0), (2, 3), (5, 6), ("2", 3), (True, 1), (WithInt(), 3), (WithIndex(), 1),
])
def test_integers_take_what_int_accepts(doc, index, expected):
    assert doc.byte_offset(index) == expected


@pytest.mark.parametrize("index", [-1, 2.0, "x", None, 2 ** 64, object()])
def test_integers_refuse_floats_negatives_and_junk(doc, index):
    # byte_offset takes a non-negative index.
    with pytest.raises(TypeError):
        doc.byte_offset(index)


def test_signed_32_bit_setters():
    word = q.Document.from_dict([[{"id": 1, "text": "a"}]]).sentences[0].words[0]
    word.head = "3"
    assert word.head == 3
    with pytest.raises(ValueError, match="a word head cannot be -2147483648"):
        word.head = -2147483648  # the stored marker of absence is no head
    assert word.head == 3
    for value in (2147483648, 1.0, "x"):
        with pytest.raises(TypeError):
            word.head = value
    assert word.head == 3


def test_booleans_are_strict():
    for value in (1, 0, "True", None):
        with pytest.raises(TypeError):
            q.Pipeline("en", "", verify_model_checksums=value)
    assert q.Pipeline("en", "", verify_model_checksums=True).lang == "en"


def test_sequences_are_not_strings():
    token = q.Document.from_dict([[{"id": 1, "text": "a"}]]).sentences[0].tokens[0]
    token.multi_ner = ("B-X", "E-X")
    assert token.multi_ner == ["B-X", "E-X"]
    for value in ("B-X", b"B-X", ["B-X", 1], None, 5):
        with pytest.raises(TypeError):
            token.multi_ner = value
    assert token.multi_ner == ["B-X", "E-X"]

    class Text(str):
        pass

    with pytest.raises(TypeError):
        token.multi_ner = Text("ab")


def test_strings_refuse_other_types_and_lone_surrogates():
    with pytest.raises(TypeError):
        q.Document(b"bytes")
    with pytest.raises(TypeError):
        q.Document("\ud800")
    token = q.Document.from_dict([[{"id": 1, "text": "a"}]]).sentences[0].tokens[0]
    with pytest.raises(TypeError):
        token.text = None


@pytest.mark.parametrize("model_dir", ["models", b"models", pathlib.Path("models")])
def test_paths_come_back_as_pathlib(tmp_path, model_dir):
    pipeline = q.Pipeline("en", "", model_dir=model_dir)
    assert isinstance(pipeline.model_dir, pathlib.Path)
    assert pipeline.model_dir == pathlib.Path("models")


def test_no_attribute_dictionary():
    document = q.Document()
    with pytest.raises(AttributeError):
        document.anything = 1
    with pytest.raises(AttributeError):
        q.Pipeline("en", "").lang = "fr"
