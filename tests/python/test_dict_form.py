"""The dictionary form of documents, read by from_dict and written by to_dict, and
the JSON and CoNLL-U text forms."""
import json

import pytest

import quorvel._quorvel as q


def one(entries, text=None):
    return q.Document.from_dict([entries], text)


def tokens_of(document):
    return [(token.id, token.text, [word.text for word in token.words]) for token in document.iter_tokens()]


# --- reading ---------------------------------------------------------------

def test_empty_inputs():
    assert q.Document.from_dict([]).to_dict() == []
    assert q.Document.from_dict([], "some text").text == "some text"
    assert q.Document.from_dict("").to_dict() == []
    document = q.Document.from_dict([[]])
    assert len(document.sentences) == 1 and len(document.sentences[0].tokens) == 0


@pytest.mark.parametrize("entries,expected", [
    ([{"id": 3, "text": "a"}], [((3,), "a", ["a"])]),
    ([{"id": [3], "text": "a"}], [((3,), "a", ["a"])]),
    ([{"id": "3", "text": "a"}], [((3,), "a", ["a"])]),
    ([{"id": True, "text": "a"}], [((1,), "a", ["a"])]),
    ([{"id": "12", "text": "ab"}], [((1, 2), "ab", [])]),  # a str id is a sequence of characters
    ([{"id": [2, 3], "text": "ab"}, {"id": 2, "text": "a"}, {"id": 3, "text": "b"}, {"id": 4, "text": "c"}],
     [((2, 3), "ab", ["a", "b"]), ((4,), "c", ["c"])]),
    ([{"id": [2, 3], "text": "ab"}, {"id": 2, "text": "a"}, {"id": 5, "text": "c"}],
     [((2, 3), "ab", ["a"]), ((5,), "c", ["c"])]),
    ([{"id": [2, 3], "text": "ab"}, {"id": [2, 1], "text": "e"}, {"id": 2, "text": "a"}, {"id": 3, "text": "b"}],
     [((2, 3), "ab", ["a", "b"])]),
])
def test_ids_decide_the_kind_of_entry(entries, expected):
    assert tokens_of(one(entries)) == expected


@pytest.mark.parametrize("sentences,error,message", [
    (["abc"], ValueError, "each document sentence must be a sequence"),
    ("abc", ValueError, "each document sentence must be a sequence"),
    ([[1]], ValueError, "each sentence entry must be a dictionary"),
    ([[{"text": "a"}]], ValueError, "every token entry must contain an id"),
    ([[{"id": None, "text": "a"}]], ValueError, "every token entry must contain an id"),
    ([[{"id": [], "text": "a"}]], ValueError, "an id must be an int or a one/two-element sequence"),
    ([[{"id": [1, 2, 3], "text": "a"}]], ValueError, "an id must be an int or a one/two-element sequence"),
    ([[{"id": 1, "text": "a", "start_char": -1}]], ValueError, "start_char cannot be negative"),
    ([[{"id": 1, "text": "a", "end_char": -1}]], ValueError, "end_char cannot be negative"),
    ([[{"id": 1, "text": "a", "end_char": 2 ** 32}]], ValueError, "end_char is too large"),
    ([[{"id": 1, "text": "a", "end_char": 2 ** 32 - 1}]], ValueError, "end_char is too large"),
    ([[{"id": 1, "text": "a", "head": -2 ** 31}]], ValueError, "a word head cannot be -2147483648"),
    ([[{"id": 1, "text": 5}]], RuntimeError, "std::bad_cast"),
    ([[{"id": 1, "text": "a", "lemma": 5}]], RuntimeError, "std::bad_cast"),
    ([[{"id": 1, "text": "a", "head": 2.0}]], RuntimeError, "std::bad_cast"),
    ([[{"id": 1.5, "text": "a"}]], TypeError, None),
    ([[{"id": [1.0], "text": "a"}]], RuntimeError, "std::bad_cast"),
    ([[{"id": 1, "text": "a", "head": "x"}]], ValueError, None),  # int("x") raises its own error
    ([[{"id": 1, "text": "a", "manual_expansion": 1}]], RuntimeError, "std::bad_cast"),
    ([[{"id": 1, "text": "a", "multi_ner": [1]}]], RuntimeError, "std::bad_cast"),
    ([[{"id": 1, "text": "a", "morphemes": 5}]], RuntimeError, "std::bad_cast"),
    ([[{"id": 0, "text": "a"}]], ValueError, "a token has an invalid ID range"),
    ([[{"id": 1}]], ValueError, "a token must have non-empty text"),
])
def test_reading_failures(sentences, error, message):
    with pytest.raises(error) as raised:
        q.Document.from_dict(sentences)
    if message is not None:
        assert str(raised.value) == message


def test_argument_types():
    for sentences in ({}, 5, (s for s in []), None):
        with pytest.raises(TypeError):
            q.Document.from_dict(sentences)
    with pytest.raises(RuntimeError, match="std::bad_cast"):
        q.Document.from_dict([], 5)
    assert q.Document.from_dict(sentences=([],), text="x").text == "x"


@pytest.mark.parametrize("entry,spaces_before,spaces_after,misc", [
    ({"misc": "SpaceAfter=No|Other=1"}, "", "", "Other=1"),
    ({"misc": "SpaceAfter=No"}, "", "", None),
    ({"misc": "SpaceAfter=No~"}, "", "", None),
    ({"misc": "SpacesAfter=\\s\\s"}, "", "  ", None),
    ({"misc": "SpacesBefore=\\n"}, "\n", " ", None),
    ({"misc": "SpacesAfter=\\u00A0"}, "", "\u00a0", None),
    ({"misc": "SpaceAfter=\\s"}, "", " ", None),
    ({"misc": "SpacesAfter=\\t\\r\\p\\\\\\x"}, "", "\t\r|\\\\x", None),
    ({"spaces_after": "", "misc": "SpaceAfter=Yes"}, "", " ", None),
    ({"spaces_after": "_"}, "", " ", None),
    ({"spaces_before": "\t", "spaces_after": "\n"}, "\t", "\n", None),
    ({"misc": "A=1||B=2"}, "", " ", "A=1|B=2"),
])
def test_spacing_items(entry, spaces_before, spaces_after, misc):
    document = one([{"id": 1, "text": "a", **entry}])
    token = document.sentences[0].tokens[0]
    assert (token.spaces_before, token.spaces_after) == (spaces_before, spaces_after)
    assert token.misc == misc and token.words[0].misc == misc


def test_words_of_multi_word_tokens_keep_their_misc():
    document = one([{"id": [1, 2], "text": "ab", "misc": "SpaceAfter=No"},
                    {"id": 1, "text": "a", "misc": "SpaceAfter=No"}, {"id": 2, "text": "b"}])
    token = document.sentences[0].tokens[0]
    assert token.spaces_after == "" and token.misc is None
    assert token.words[0].misc == "SpaceAfter=No"


def test_field_values():
    document = one([{"id": 1, "text": "_", "lemma": "_", "head": "_", "upos": None, "multi_ner": "_",
                     "morphemes": None, "ner": "_"},
                    {"id": 2, "text": "b", "head": "3", "deprel": "x", "manual_expansion": False,
                     "start_char": 4, "end_char": 5, "multi_ner": ("B-X",), "morphemes": "b"},
                    {"id": 3, "text": "c", "head": 0}])
    first, second, third = document.iter_words()
    assert (first.text, first.lemma, first.head, first.upos) == ("_", None, None, None)
    assert first.parent.multi_ner == ["_"] and first.morphemes == [] and first.parent.ner is None
    assert (second.head, second.deprel, second.manual_expansion) == (3, "x", False)
    assert (second.start_char, second.end_char) == (4, 5)
    assert (second.parent.start_char, second.parent.end_char) == (4, 5)
    assert second.parent.multi_ner == ["B-X"] and second.morphemes == ["b"]
    assert third.head == 0


def test_values_that_change_their_entry_while_converted():
    class ClearsEntry:
        def __init__(self, entry):
            self.entry = entry

        def __int__(self):
            self.entry.clear()  # drops the dict's reference to this very value
            return 2

    entry = {"id": 1, "text": "a"}
    entry["head"] = ClearsEntry(entry)
    document = one([entry])
    assert document.iter_words()[0].head == 2


def test_ignored_keys():
    document = one([{"id": 1, "text": "a", "coref_chains": [{"index": 0}], "unknown": object()}])
    assert document.to_dict() == [[{"id": 1, "text": "a"}]]


# --- writing ---------------------------------------------------------------

def test_single_word_token_spacing_goes_into_the_word_misc():
    document = one([{"id": 1, "text": "a", "morphemes": ["a"]}, {"id": 2, "text": "b"}])
    token = document.sentences[0].tokens[0]
    assert "misc" not in token.to_dict()[0]
    token.spaces_after = ""
    entry = token.to_dict()[0]
    assert list(entry) == ["id", "text", "morphemes", "misc"] and entry["misc"] == "SpaceAfter=No"
    token.words[0].misc = "Zed=1|Alpha=2"
    assert token.to_dict()[0]["misc"] == "Alpha=2|SpaceAfter=No|Zed=1"
    assert list(token.to_dict()[0]) == ["id", "text", "misc", "morphemes"]
    token.spaces_after = " "
    assert token.to_dict()[0]["misc"] == "Zed=1|Alpha=2"


@pytest.mark.parametrize("spaces_before,spaces_after,misc", [
    ("", "\t", "SpacesAfter=\\t"),
    ("", "  ", "SpacesAfter=\\s\\s"),
    ("", "|", "SpacesAfter=\\p"),
    ("", "\u00a0", "SpacesAfter=\\u00A0"),
    ("\n", " ", "SpacesBefore=\\n"),
    ("\\", "", "SpaceAfter=No|SpacesBefore=\\\\"),
    ("\r", "\r\n", "SpacesAfter=\\r\\n|SpacesBefore=\\r"),
])
def test_spacing_round_trips(spaces_before, spaces_after, misc):
    document = one([{"id": 1, "text": "a"}])
    token = document.sentences[0].tokens[0]
    token.spaces_before = spaces_before
    token.spaces_after = spaces_after
    entry = document.to_dict()[0][0]
    assert entry["misc"] == misc
    again = q.Document.from_dict(document.to_dict()).sentences[0].tokens[0]
    assert (again.spaces_before, again.spaces_after, again.misc) == (spaces_before, spaces_after, None)


def test_multi_word_token_entries():
    document = one([{"id": [1, 2], "text": "ab", "ner": "S-X", "multi_ner": ["S-X"], "start_char": 0,
                     "end_char": 2, "manual_expansion": True},
                    {"id": 1, "text": "a", "misc": "A=1||B=2"}, {"id": 2, "text": "b"}])
    token = document.sentences[0].tokens[0]
    token.spaces_after = ""
    assert token.to_dict() == [
        {"id": (1, 2), "text": "ab", "misc": "SpaceAfter=No", "ner": "S-X", "multi_ner": ["S-X"],
         "start_char": 0, "end_char": 2, "manual_expansion": True},
        {"id": 1, "text": "a", "misc": "A=1|B=2"},
        {"id": 2, "text": "b"},
    ]


def test_entity_tags_are_written_in_token_and_sentence_lists_only():
    document = one([{"id": 1, "text": "a", "ner": "S-X", "multi_ner": ["S-X"]}])
    expected = {"id": 1, "text": "a", "ner": "S-X", "multi_ner": ["S-X"]}
    assert document.sentences[0].tokens[0].to_dict() == [expected]
    assert document.sentences[0].to_dict() == [expected]
    assert document.iter_words()[0].to_dict() == {"id": 1, "text": "a"}


def test_word_dict_keys_in_order():
    entry = {"id": 1, "text": "a", "lemma": "l", "upos": "U", "xpos": "X", "feats": "F=1", "head": 0,
             "deprel": "root", "deps": "0:root", "misc": "M=1", "start_char": 0, "end_char": 1,
             "manual_expansion": False, "morphemes": ["a"]}
    word_entry = one([{"id": [1, 2], "text": "ab"}, entry]).iter_words()[0].to_dict()
    assert list(word_entry.items()) == list(entry.items())


def test_empty_words_are_placed_by_id():
    document = one([{"id": 1, "text": "a"}, {"id": 2, "text": "b"}, {"id": 3, "text": "c"},
                    {"id": [3, 1], "text": "e31"}, {"id": [2, 1], "text": "e21"}, {"id": [1, 1], "text": "e11"},
                    {"id": [2, 2], "text": "e22"}])
    sentence = document.sentences[0]
    assert [word.text for word in sentence.empty_words] == ["e31", "e21", "e11", "e22"]  # order of addition
    ids = [entry["id"] for entry in sentence.to_dict()]
    assert ids == [1, (1, 1), 2, (2, 1), (2, 2), 3, (3, 1)]
    assert ids == [word.id for word in sentence.all_words]


def test_span_dicts():
    document = one([{"id": 1, "text": "a", "ner": "S-X"}])
    assert document.ents[0].to_dict() == {"text": "a", "type": "X", "start_char": None, "end_char": None}
    assert repr(document.ents[0]) == repr(document.ents[0].to_dict())


# --- text forms --------------------------------------------------------------

def test_text_forms():
    document = one([{"id": 1, "text": "naïve", "misc": "SpaceAfter=No"}, {"id": 2, "text": "."}])
    form = document.to_dict()
    assert repr(document) == json.dumps(form, ensure_ascii=False, indent=2)
    assert str(document) == repr(document)
    assert format(document) == f"{document}" == json.dumps(form, ensure_ascii=False)
    assert format(document, "json") == format(document)
    assert "naïve" in repr(document)
    assert format(document, "c") == format(document, "CoNLL-U") == document.to_conll()
    assert document.to_conll().startswith("# sent_id = 0\n")
    sentence = document.sentences[0]
    assert repr(sentence) == repr(sentence.to_dict())
    assert format(sentence, "conll") == sentence.to_conll()
    assert format(sentence, "") == repr(sentence)
    assert repr(sentence.tokens[0]) == repr(sentence.tokens[0].to_dict())
    assert repr(sentence.words[1]) == "{'id': 2, 'text': '.'}"
    assert repr(q.Document()) == "[]"
