"""Argument conversions every binding shares (integers with int() semantics, strict booleans, sequences
that are not strings, None, paths), and one table of refused arguments over the processor, coreference, tree
and bundle classes: keyword versus positional, negative unsigned values, and the value errors of the
constructors with their messages."""
import pathlib

import pytest

import bundles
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


@pytest.fixture(scope="module")
def bundle_dir(tmp_path_factory):
    directory = tmp_path_factory.mktemp("bundle")
    bundles.write_bundle(directory, processor="pos", tensors={"w": bundles.random_tensor((2, 2))})
    return directory


def mention():
    return q.CorefMention(0, 0, 1)


def chain():
    return q.CorefChain(0, [mention()], "x")


# (call given the bundle directory, exception type, exact message or None for the dispatcher's own text)
REFUSED = [
    # Processors: the base has no constructor; document entry points take documents only.
    (lambda d: q.Processor(), TypeError, None),
    (lambda d: q.POSProcessor().process("text"), TypeError, None),
    (lambda d: q.POSProcessor().process(document=q.Document()), TypeError, None),
    (lambda d: q.POSProcessor().bulk_process("text"), TypeError, None),
    (lambda d: q.POSProcessor().bulk_process([q.Document(), "x"]), TypeError, None),
    # Loaded constructors: a path is required, None is no path, the flag is strict, a subset is no str.
    (lambda d: q.TokenizeProcessor(None), TypeError, None),
    (lambda d: q.TokenizeProcessor(verify_checksums=True), TypeError, None),
    (lambda d: q.TokenizeProcessor(d, 1), TypeError, None),
    (lambda d: q.TokenizeProcessor(d, verify_checksums=None), TypeError, None),
    (lambda d: q.MorphSegProcessor(d, "True"), TypeError, None),
    (lambda d: q.LangIDProcessor(d, False, "en"), TypeError, None),
    (lambda d: q.LangIDProcessor(d, lang_subset=["en", 1]), TypeError, None),
    (lambda d: q.POSProcessor(d, False, 3), TypeError, None),
    # Typed members: positional-only ones refuse keywords; sequences refuse str; sizes are unsigned.
    (lambda d: q.LangIDProcessor().identify(text="x"), TypeError, None),
    (lambda d: q.LangIDProcessor().identify_many("ab"), TypeError, None),
    (lambda d: q.TokenizeProcessor().predict_labels(text="x"), TypeError, None),
    (lambda d: q.TokenizeProcessor().predict_labels(None), TypeError, None),
    (lambda d: q.MWTProcessor().expand(token="x"), TypeError, None),
    (lambda d: q.LemmaProcessor().lemmatize(None), TypeError, None),
    (lambda d: q.LemmaProcessor().lemmatize("a", 1), TypeError, None),
    (lambda d: q.NERProcessor().tag("New York"), TypeError, None),
    (lambda d: q.SentimentProcessor().classify(("a", 2)), TypeError, None),
    (lambda d: q.SentimentProcessor().classify_many(["ab"]), TypeError, None),
    (lambda d: q.SentimentProcessor().classify_many([["a"]], batch_size=-1), TypeError, None),
    (lambda d: q.SentimentProcessor().classify_many([["a"]], 2.0), TypeError, None),
    (lambda d: q.SentimentProcessor().classify_many([["a"]], None), TypeError, None),
    (lambda d: q.ConstituencyProcessor().parse(["a"], "N"), TypeError, None),
    (lambda d: q.ConstituencyProcessor().parse_many([["a"]], None), TypeError, None),
    (lambda d: q.MorphSegProcessor().segment(b"word"), TypeError, None),
    (lambda d: q.MorphSegProcessor().segment_many("word"), TypeError, None),
    # Coreference values.
    (lambda d: q.CorefMention(-1, 0, 1), ValueError, "a coreference mention sentence index cannot be negative"),
    (lambda d: q.CorefMention(0, (1, 2, 3), 1), ValueError, "a zero-anaphora word position must contain two integers"),
    (lambda d: q.CorefMention(0, 1, [1]), ValueError, "a zero-anaphora word position must contain two integers"),
    (lambda d: q.CorefMention(0, "ab", 1), ValueError, None),  # int("a") fails
    (lambda d: q.CorefMention(0, 1.5, 1), TypeError, None),  # a float has no length
    (lambda d: q.CorefMention(0, (1, 2.0), 1), RuntimeError, "std::bad_cast"),
    (lambda d: q.CorefMention(0, 2 ** 31, 1), RuntimeError, "std::bad_cast"),
    (lambda d: q.CorefMention(0, None, 1), TypeError, None),
    (lambda d: q.CorefMention(None, 0, 1), TypeError, None),
    (lambda d: q.CorefMention(0.0, 0, 1), TypeError, None),
    (lambda d: q.CorefChain(-1, [], "_"), ValueError, "a coreference chain index cannot be negative"),
    (lambda d: q.CorefChain(0, [], "_", 0), ValueError, "the representative coreference mention index is invalid"),
    (lambda d: q.CorefChain(0, [mention()], "_", -1), ValueError,
     "the representative coreference mention index is invalid"),
    (lambda d: q.CorefChain(0, ["m"], "_"), TypeError, None),
    (lambda d: q.CorefChain(0, [], None), TypeError, None),
    (lambda d: q.CorefChain(0, None, "_"), TypeError, None),
    (lambda d: q.CorefAttachment(chain(), 1, False, False), TypeError, None),
    (lambda d: q.CorefAttachment(chain(), True, False), TypeError, None),
    (lambda d: q.CorefAttachment(None, True, False, False), TypeError, None),
    (lambda d: q.CorefAttachment(mention(), True, False, False), TypeError, None),
    # Trees.
    (lambda d: q.ConstituencyTree(None), TypeError, None),
    (lambda d: q.ConstituencyTree("NP", "ab"), TypeError, None),
    (lambda d: q.ConstituencyTree("NP", [q.ConstituencyTree("a"), "b"]), TypeError, None),
    (lambda d: q.ConstituencyTree("NP") == "NP", TypeError, None),
    (lambda d: q.ConstituencyTree("NP") == None, TypeError, None),  # noqa: E711
    # Bundles.
    (lambda d: q.TensorDescriptor(), TypeError, None),
    (lambda d: q.ModelBundle(None), TypeError, None),
    (lambda d: q.ModelBundle(d, 0), TypeError, None),
    (lambda d: q.ModelBundle(d).tensor(name="w"), TypeError, None),
    (lambda d: q.ModelBundle(d).tensor(None), TypeError, None),
]


@pytest.mark.parametrize("call,error,message", REFUSED)
def test_refused(bundle_dir, call, error, message):
    with pytest.raises(error) as raised:
        call(bundle_dir)
    assert type(raised.value) is error
    if message is not None:
        assert raised.value.args == (message,)


# The same members accept their arguments in every allowed form.
ACCEPTED = [
    lambda d: q.CorefMention(sentence="1", start_word=True, end_word=(2, "1")).start_word == 1,
    lambda d: q.CorefChain(0, (mention(),), "x", representative_index=None).representative_index is None,
    lambda d: q.CorefChain(True, [mention()], "x", "0").index == 1,
    lambda d: str(q.ConstituencyTree(label="NP", children=(q.ConstituencyTree("a"),))) == "(NP a)",
    lambda d: q.ModelBundle(path=d, verify_checksums=False).tensor("w").shape == [2, 2],
    lambda d: q.ModelBundle(d).checksums_verified,
]


@pytest.mark.parametrize("call", ACCEPTED)
def test_accepted(bundle_dir, call):
    assert call(bundle_dir)


def test_stage_members_take_keywords_where_they_have_names():
    # The arguments match; only the missing model is refused.
    calls = [
        lambda: q.LemmaProcessor().lemmatize(word="cats", pos="NOUN"),
        lambda: q.SentimentProcessor().classify_many(sentences=(["a"],), batch_size=0),
        lambda: q.SentimentProcessor().classify_many([["a"]], "7"),
        lambda: q.ConstituencyProcessor().parse_many(sentences=[], tags=[]),
        lambda: q.MorphSegProcessor().segment(word="un"),
        lambda: q.NERProcessor().tag(tokens=()),
    ]
    for call in calls:
        with pytest.raises(q.ProcessorNotImplementedError, match="has no loaded model bundle"):
            call()
