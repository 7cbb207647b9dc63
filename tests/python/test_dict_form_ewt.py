"""Every sentence of the EWT development treebank, parsed with the conllu package into
the dictionary form, survives from_dict then to_dict, and its CoNLL-U text reads
back to the same tokens and words."""
import conllu
import pytest

import quorvel._quorvel as q

FIELDS = ("id", "form", "lemma", "upos", "xpos", "feats", "head", "deprel", "deps", "misc")
KEYS = ("id", "text", "lemma", "upos", "xpos", "feats", "head", "deprel", "deps", "misc")
SPACING_ITEMS = ("SpaceAfter=", "SpacesAfter=", "SpacesBefore=")


def parse(text):
    # Columns stay raw strings except the id, so nothing is normalised on the way in.
    raw = {field: (lambda line, i: line[i]) for field in FIELDS[1:]}
    return conllu.parse(text, fields=FIELDS, field_parsers=raw)


def entry_id(token_id):
    if isinstance(token_id, tuple):
        return (token_id[0], token_id[2])  # 3-4 is (3, 4); the empty word 8.1 is (8, 1)
    return token_id


def dictionary_form(sentence):
    """The dictionary form of one conllu sentence; "_" means no value except as a text."""
    entries = []
    for token in sentence:
        entry = {"id": entry_id(token["id"])}
        for field, key in zip(FIELDS[1:], KEYS[1:]):
            value = token[field]
            if value != "_" or key == "text":
                entry[key] = int(value) if key == "head" else value
        entries.append(entry)
    return entries


@pytest.fixture(scope="module")
def treebank(data_dir):
    path = data_dir / "en_ewt-ud-dev.conllu"
    if not path.exists():
        pytest.skip(f"missing {path}")
    sentences = parse(path.read_text(encoding="utf-8"))
    assert len(sentences) == 2001
    return sentences


@pytest.fixture(scope="module")
def forms(treebank):
    return [dictionary_form(sentence) for sentence in treebank]


def test_dictionary_form_round_trips(forms):
    document = q.Document.from_dict(forms)
    written = document.to_dict()
    assert len(written) == len(forms)
    for index, (mine, original) in enumerate(zip(written, forms)):
        assert mine == original, f"sentence {index}"
    # The tokens' spacing came out of MISC and went back into it.
    assert sum(token.spaces_after == "" for token in document.iter_tokens()) > 3000


def without_spacing(misc):
    items = [item for item in misc.split("|") if not item.startswith(SPACING_ITEMS)] if misc != "_" else []
    return "|".join(items) or "_"


def test_conllu_text_reads_back_to_the_same_tokens_and_words(treebank, forms):
    document = q.Document.from_dict(forms)
    text = format(document, "c")
    assert not text.endswith("\n")
    ours = parse(text)
    assert len(ours) == len(treebank)
    kinds = {"range": 0, "word": 0, "empty": 0}
    for mine, original in zip(ours, treebank):
        sent_id = original.metadata["sent_id"]
        assert len(mine) == len(original), sent_id
        for token, expected in zip(mine, original):
            # The CoNLL-U writer prints MISC as stored, and reading the dictionary form
            # moved the spacing items out of MISC into the tokens' spacing.
            ours_fields = {**token, "misc": without_spacing(token["misc"])}
            their_fields = {**expected, "misc": without_spacing(expected["misc"])}
            assert ours_fields == their_fields, sent_id
            token_id = token["id"]
            kinds["word" if not isinstance(token_id, tuple) else "range" if token_id[1] == "-" else "empty"] += 1
    assert kinds == {"range": 359, "word": 25147, "empty": 4}
