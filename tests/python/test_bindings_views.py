"""Document, Sentence, Token, Word and Span views over one shared storage."""
import pytest

import quorvel._quorvel as q


def make_doc():
    # Words 1 and 3 hang from word 2, the root; word 4 has a head but no relation;
    # 5-6 is a multi-word token; 2.1 is an empty word.
    return q.Document.from_dict([[
        {"id": 1, "text": "New", "head": 2, "deprel": "compound", "ner": "B-GPE"},
        {"id": 2, "text": "York", "head": 0, "deprel": "root", "ner": "E-GPE", "spaces_before": " "},
        {"id": [2, 1], "text": "is"},
        {"id": 3, "text": "big", "head": 2, "deprel": "amod"},
        {"id": 4, "text": "and", "head": 3},
        {"id": [5, 6], "text": "isn't"},
        {"id": 5, "text": "is"},
        {"id": 6, "text": "n't"},
    ], [
        {"id": 1, "text": "Yes", "head": 0, "deprel": "root"},
    ]])


def test_empty_document():
    document = q.Document()
    assert document.text == "" and document.codepoint_count == 0
    assert document.lang is None and document.num_tokens == 0 and len(document.sentences) == 0
    assert document.byte_offset(0) == 0
    with pytest.raises(IndexError, match="code point index is outside the document"):
        document.byte_offset(1)
    assert q.Document(text="é").byte_offset(codepoint_index=1) == 2


def test_language_and_counts():
    document = make_doc()
    document.lang = "en"
    assert document.lang == "en"
    document.lang = None
    assert document.lang is None
    assert document.num_tokens == 6 and document.num_words == 7  # the empty word is not counted
    assert len(document.iter_words()) == 7 and len(document.iter_tokens()) == 6


def test_ids():
    sentence = make_doc().sentences[0]
    assert [token.id for token in sentence.tokens] == [(1,), (2,), (3,), (4,), (5, 6)]
    assert [word.id for word in sentence.all_words] == [1, 2, (2, 1), 3, 4, 5, 6]
    assert sentence.index == sentence.id == 0
    assert sentence.sent_id == "0"


def test_dependencies_and_roots():
    sentence = make_doc().sentences[0]
    words = sentence.words
    deps = sentence.dependencies
    assert [(head.id, relation, word.id) for head, relation, word in deps] == [
        (2, "compound", 1), (0, "root", 2), (2, "amod", 3)]
    root = deps[1][0]
    assert root.text == "ROOT" and root.lemma is None and root.parent is None and root.morphemes == []
    assert root == sentence.dependencies[1][0]
    assert root.sent == sentence
    assert not (root == make_doc().sentences[0].dependencies[1][0])
    other_root = sentence.doc.sentences[1].dependencies[0][0]
    assert not (root == other_root)
    with pytest.raises(RuntimeError, match="the synthetic ROOT word is immutable"):
        root.lemma = "x"
    assert sentence.get_roots() == [words[1]]


@pytest.mark.parametrize("head", [9, -1])
def test_dependencies_refuse_heads_outside_the_sentence(head):
    sentence = make_doc().sentences[0]
    sentence.words[0].head = head
    with pytest.raises(IndexError, match="index is outside the sequence"):
        sentence.dependencies


def test_changes_are_seen_through_every_view():
    document = make_doc()
    first = document.sentences[0].words[0]
    again = document.iter_words()[0]
    assert first is not again and first == again
    first.lemma = "new"
    assert again.lemma == "new"
    first.lemma = None
    assert again.lemma is None
    first.upos = "PROPN"
    assert again.pos == "PROPN"
    first.morphemes = ["Ne", "w"]
    assert again.morphemes == ["Ne", "w"]
    with pytest.raises(ValueError, match="a word must have non-empty text"):
        first.text = ""
    assert again.text == "New"


def test_token_setters():
    token = make_doc().sentences[0].tokens[0]
    token.spaces_after = ""
    assert token.spaces_after == ""
    for value in (True, False, None):
        token.manual_expansion = value
        assert token.manual_expansion is value
    with pytest.raises(TypeError):
        token.manual_expansion = 1
    with pytest.raises(TypeError):
        token.spaces_after = None
    with pytest.raises(ValueError, match="a token must have non-empty text"):
        token.text = ""
    token.misc = "A=1"
    assert token.misc == "A=1"


def test_sentence_properties():
    sentence = make_doc().sentences[0]
    sentence.sentiment = 2
    assert sentence.sentiment == 2
    sentence.sentiment = -2147483648
    assert sentence.sentiment is None
    with pytest.raises(TypeError):
        sentence.sentiment = 2147483648
    with pytest.raises(AttributeError):
        sentence.text = "x"
    assert sentence.constituency is None
    sentence.constituency = None
    assert sentence.comments == []


def test_parents_and_multi_word_tokens():
    sentence = make_doc().sentences[0]
    assert sentence.empty_words[0].parent is None
    word = sentence.words[4]
    assert word.text == "is"
    parent = word.parent
    assert parent == sentence.tokens[4] and parent.is_mwt()
    assert not sentence.tokens[0].is_mwt()
    assert parent.sent == sentence and parent.words[1].text == "n't"


def test_equality_refuses_other_classes():
    document = make_doc()
    with pytest.raises(TypeError):
        document == "text"
    with pytest.raises(TypeError):
        document.sentences[0] == None  # noqa: E711
    with pytest.raises(TypeError):
        document.sentences[0].words[0] != document.sentences[0].tokens[0]
    assert document.sentences[0].doc == document
    assert not (q.Document(document.text) == document)


def test_spans():
    document = make_doc()
    span = document.ents[0]
    assert (span.text, span.type) == ("New York", "GPE")
    assert span.pretty_print() == "<Span text=New York;type=GPE>"
    assert span.sent == document.sentences[0] and span.doc == document
    assert [token.text for token in span.tokens] == ["New", "York"]
    assert [word.text for word in document.entities[0].words] == ["New", "York"]
    assert len(document.sentences[0].ents) == 1 and len(document.sentences[1].entities) == 0


def test_entity_tags_change_spans_only_on_rebuild():
    document = make_doc()
    document.sentences[0].tokens[2].ner = "S-ADJ"
    assert len(document.ents) == 1
    document.rebuild_entities()
    assert [span.type for span in document.ents] == ["GPE", "ADJ"]


def test_stale_views_raise_instead_of_reading_removed_rows():
    document = make_doc()
    span = document.ents[0]
    spans = document.ents
    iterator = iter(document.ents)
    for token in document.iter_tokens():
        token.ner = None
    document.rebuild_entities()
    assert len(document.ents) == 0
    for read in (lambda: span.text, lambda: span.to_dict(), lambda: repr(span), lambda: span.tokens,
                 lambda: spans[0], lambda: next(iterator)):
        with pytest.raises(IndexError, match="invalid span view"):
            read()


def test_coref_without_chains():
    document = make_doc()
    assert document.coref == []
    document.coref = []
    assert document.coref == []
    assert document.sentences[0].words[0].coref_chains == []
    with pytest.raises(TypeError):
        document.coref = None
    with pytest.raises(TypeError):
        document.coref = ["chain"]


def test_views_are_unhashable_since_equality_is_by_storage():
    document = make_doc()
    sentence = document.sentences[0]
    for value in (document, sentence, sentence.tokens[0], sentence.words[0], document.ents[0]):
        with pytest.raises(TypeError):
            hash(value)
    assert sentence.words[0] in list(sentence.words)
