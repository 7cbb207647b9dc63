"""The lazy view sequences and their iterators."""
import pytest

import quorvel._quorvel as q


def five_sentences():
    return q.Document.from_dict([[{"id": 1, "text": f"w{i}"}] for i in range(5)])


def texts(sequence):
    return [sentence.tokens[0].text for sentence in sequence]


def test_indexing():
    sentences = five_sentences().sentences
    assert len(sentences) == 5
    assert sentences[-1] == sentences[4]
    assert sentences["1"] == sentences[1]  # indexes convert like int()
    for index in (5, -6):
        with pytest.raises(IndexError, match="^index is outside the sequence$"):
            sentences[index]
    for index in (1.0, None, 2 ** 63, object()):
        with pytest.raises(TypeError):
            sentences[index]


@pytest.mark.parametrize("key,expected", [
    (slice(None), [0, 1, 2, 3, 4]),
    (slice(None, None, -1), [4, 3, 2, 1, 0]),
    (slice(1, 4), [1, 2, 3]),
    (slice(1, 1), []),
    (slice(-2, None), [3, 4]),
    (slice(None, None, 2), [0, 2, 4]),
    (slice(4, 0, -3), [4, 1]),
    (slice(10, 20), []),
])
def test_slices_normalise_like_lists(key, expected):
    sentences = five_sentences().sentences
    sliced = sentences[key]
    assert type(sliced) is q.SentenceSequence
    assert texts(sliced) == [f"w{i}" for i in expected]
    assert texts(sliced) == texts(list(sentences)[key])


def test_slices_compose_and_reverse():
    sentences = five_sentences().sentences
    assert texts(sentences[::2][::-1]) == ["w4", "w2", "w0"]
    assert texts(sentences[1:][::2][1:]) == ["w3"]
    assert texts(reversed(sentences)) == texts(sentences[::-1])
    assert texts(reversed(sentences[1:3])) == ["w2", "w1"]
    assert list(reversed(sentences[2:2])) == []
    with pytest.raises(ValueError):
        sentences[::0]


def test_repr():
    sentences = five_sentences().sentences
    assert repr(sentences) == "<quorvel.SentenceSequence length=5>"
    assert repr(sentences[1:1]) == "<quorvel.SentenceSequence length=0>"
    assert repr(sentences[0].words) == "<quorvel.WordSequence length=1>"
    assert not sentences[1:1] and sentences


def test_iterators():
    sentences = five_sentences().sentences
    iterator = iter(sentences)
    assert iter(iterator) is iterator
    assert type(iterator).__name__ == "_SentenceIterator"
    assert texts(iterator) == ["w0", "w1", "w2", "w3", "w4"]
    for _ in range(2):
        with pytest.raises(StopIteration):
            next(iterator)


def test_iterators_keep_the_document_alive():
    iterator = iter(five_sentences().iter_tokens())
    assert [token.text for token in iterator] == ["w0", "w1", "w2", "w3", "w4"]


def test_membership_is_by_storage_and_row():
    document = five_sentences()
    other = five_sentences()
    sentences = document.sentences
    assert document.sentences[3] in sentences
    assert document.sentences[3] not in sentences[:3]
    assert other.sentences[0] not in sentences
    assert document.sentences[0].doc.sentences[0] in sentences  # another handle on the same storage
    with pytest.raises(TypeError):
        document.iter_tokens()[0] in sentences
    with pytest.raises(TypeError):
        None in sentences


def test_word_sequences_over_row_lists():
    document = q.Document.from_dict([[
        {"id": 1, "text": "a"}, {"id": 2, "text": "b"}, {"id": [2, 2], "text": "e22"},
        {"id": [2, 1], "text": "e21"}, {"id": 3, "text": "c"},
    ]])
    sentence = document.sentences[0]
    assert [w.text for w in sentence.empty_words] == ["e22", "e21"]  # order of addition
    assert [w.text for w in sentence.all_words] == ["a", "b", "e21", "e22", "c"]  # CoNLL-U order
    assert [w.text for w in sentence.all_words[::-2]] == ["c", "e21", "a"]
    assert [w.text for w in reversed(sentence.empty_words)] == ["e21", "e22"]
    assert sentence.empty_words[0] in sentence.all_words
    assert sentence.empty_words[0] not in sentence.words


def test_sequences_are_distinct_objects_with_equal_elements():
    document = five_sentences()
    first, second = document.sentences, document.sentences
    assert first is not second
    assert first[0] == second[0]
