"""The subword tokenizer classes and their encoding record: defaults, conversions, errors, threads, and
agreement with the libraries through the bindings."""
import concurrent.futures

import pytest

import quorvel._quorvel as q

SMALL = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "-", "hello", "##s", "a", "##b", "b", ",", "é", "e"]


def byte_level_vocabulary():
    """The four special tokens, then the 256 byte symbols of the byte-level alphabet in byte order."""
    printable = [b for b in range(256) if 0x21 <= b <= 0x7E or 0xA1 <= b <= 0xAC or b >= 0xAE]
    symbols, shifted = [], 0
    for b in range(256):
        if b in printable:
            symbols.append(chr(b))
        else:
            symbols.append(chr(0x100 + shifted))
            shifted += 1
    return ["<s>", "<pad>", "</s>", "<unk>"] + symbols + ["ab"]


EMPTY_MAP = [0, 0, 0, 0]
UNIGRAM = (["<s>", "<pad>", "</s>", "<unk>", "\u2581", "\u2581ab", "c"], [0.0, 0.0, 0.0, -20.0, -2.0, -1.0, -1.0])


@pytest.fixture(scope="module")
def tokenizers():
    return {
        "wordpiece": q.WordPieceTokenizer(SMALL),
        "bpe": q.ByteBPETokenizer(byte_level_vocabulary(), [("a", "b")]),
        "unigram": q.XLMRobertaTokenizer(*UNIGRAM, EMPTY_MAP, 3),
    }


@pytest.mark.parametrize("cls", [q.WordPieceTokenizer, q.ByteBPETokenizer, q.XLMRobertaTokenizer])
def test_highway_is_enabled_on_the_class(cls):
    assert cls.highway_enabled is True


def test_encoding_record(tokenizers):
    wordpiece = tokenizers["wordpiece"]
    encoding = wordpiece.encode(["Hellos", "ab"])
    assert isinstance(encoding, q.WordPieceEncoding)
    assert encoding.input_ids == [2, 5, 6, 7, 8, 3]
    assert encoding.word_ids == [-1, 0, 0, 1, 1, -1]
    assert encoding.attention_mask == [1] * 6
    bare = wordpiece.encode(words=("Hellos",), add_special_tokens=False)
    assert bare.input_ids == [5, 6] and bare.word_ids == [0, 0] and bare.attention_mask == [1, 1]
    with pytest.raises(TypeError):
        q.WordPieceEncoding()
    with pytest.raises(AttributeError):
        encoding.input_ids = []
    assert wordpiece.highway_enabled is True
    assert wordpiece.vocabulary_size == len(SMALL)


def test_wordpiece_defaults_and_arguments():
    # Defaults: lower-case, strip accents, "[UNK]", "[CLS]", "[SEP]", "##", 100 code points.
    default = q.WordPieceTokenizer(SMALL)
    assert default.encode(["É", "x" * 100, "x" * 101], False).input_ids == [12, 1, 1]
    kept = q.WordPieceTokenizer(SMALL, lowercase=False, strip_accents=False, max_input_characters_per_word=1)
    assert kept.encode(["é", "É", "ab"], False).input_ids == [11, 1, 1]
    for bad in ({"lowercase": 1}, {"max_input_characters_per_word": -1}, {"max_input_characters_per_word": 2.0},
                {"unknown_token": None}, {"vocabulary": "abc"}, {"vocabulary": [b"a"]}):
        arguments = {"vocabulary": SMALL, **bad}
        with pytest.raises(TypeError):
            q.WordPieceTokenizer(**arguments)
    with pytest.raises(TypeError):
        default.encode("hello")
    with pytest.raises(TypeError):
        default.encode(["hello"], add_special_tokens=None)


@pytest.mark.parametrize("make,error,message", [
    (lambda: q.WordPieceTokenizer([]), q.WordPieceError, "WordPiece vocabulary cannot be empty"),
    (lambda: q.WordPieceTokenizer(["[UNK]"]), q.WordPieceError, "WordPiece vocabulary is missing required token: [CLS]"),
    (lambda: q.WordPieceTokenizer(SMALL, max_input_characters_per_word=0), q.WordPieceError,
     "max_input_characters_per_word must be positive"),
    (lambda: q.ByteBPETokenizer([], []), q.SubwordError, "byte-level BPE vocabulary cannot be empty"),
    (lambda: q.ByteBPETokenizer(byte_level_vocabulary(), [("a", "c")]), q.SubwordError,
     "byte-level BPE vocabulary is missing token: ac"),
    (lambda: q.XLMRobertaTokenizer(["<s>"], [], EMPTY_MAP, 0), q.SubwordError,
     "XLM-R vocabulary and score arrays must be nonempty and equal"),
    (lambda: q.XLMRobertaTokenizer(*UNIGRAM, EMPTY_MAP, 7), q.SubwordError, "XLM-R unknown id is out of range"),
    (lambda: q.XLMRobertaTokenizer(*UNIGRAM, [1, 0], 3), q.SubwordError, "XLM-R precompiled charsmap is truncated"),
])
def test_construction_errors(make, error, message):
    with pytest.raises(error) as raised:
        make()
    assert str(raised.value) == message
    assert isinstance(raised.value, RuntimeError)


def test_invalid_text_is_an_engine_error(tokenizers):
    # A str always converts to valid UTF-8, so only lone surrogates get this far: they are refused as arguments.
    with pytest.raises(TypeError):
        tokenizers["bpe"].tokenize("\ud800")
    assert tokenizers["bpe"].tokenize("ab ab") == [260, 4 + 0x20, 260]


def test_byte_bpe_arguments():
    vocabulary = byte_level_vocabulary()
    default = q.ByteBPETokenizer(vocabulary, [["a", "b"]])
    assert default.tokenize("ab") == [260]
    assert q.ByteBPETokenizer(vocabulary, ["ab"], add_prefix_space=True).tokenize("ab") == [4 + 0x20, 260]
    assert q.ByteBPETokenizer(vocabulary, (), "<unk>", "<s>", "</s>", False).encode([""]).input_ids == [0, 2]
    for merges in ([("a", "b", "c")], ["abc"], [None], "ab"):
        with pytest.raises(TypeError):
            q.ByteBPETokenizer(vocabulary, merges)
    with pytest.raises(TypeError):
        q.ByteBPETokenizer(vocabulary, [], add_prefix_space=0)


def test_unigram_arguments():
    pieces, scores = UNIGRAM
    tokenizer = q.XLMRobertaTokenizer(pieces, [int(s) for s in scores], bytearray(b"\0\0\0\0"), unknown_id=3,
                                      cls_token="<s>", sep_token="</s>")
    assert tokenizer.tokenize("ab c") == [5, 4, 6]
    assert tokenizer.encode(["ab", " "], add_special_tokens=True).input_ids == [0, 5, 2]
    for charsmap in (b"\0\0\0\0", [0, 0, 0, 256], [0, 0, 0, -1], None):
        with pytest.raises(TypeError):
            q.XLMRobertaTokenizer(pieces, scores, charsmap, 3)
    with pytest.raises(TypeError):
        q.XLMRobertaTokenizer(pieces, scores, EMPTY_MAP, 3.0)


def test_cache_size_grows_with_new_words():
    tokenizer = q.XLMRobertaTokenizer(*UNIGRAM, EMPTY_MAP, 3)
    assert tokenizer.cache_size == 0
    tokenizer.encode(["ab", "c", "ab"])
    assert tokenizer.cache_size == 2
    tokenizer.tokenize("ab c")
    assert tokenizer.cache_size == 3


def test_threads_share_one_tokenizer():
    import subword_models
    tokenizer = q.WordPieceTokenizer(subword_models.wordpiece_vocabulary())
    words = subword_models.read_ewt().forms
    lists = [words[k * 1500:(k + 2) * 1500] for k in range(8)]
    expected = [q.WordPieceTokenizer(subword_models.wordpiece_vocabulary()).encode(w).input_ids for w in lists]
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        got = list(pool.map(lambda w: tokenizer.encode(w).input_ids, lists * 2))
    assert got == expected * 2


def test_bindings_agree_with_the_library_on_hard_words():
    import subword_models
    library = subword_models.wordpiece_library()
    tokenizer = q.WordPieceTokenizer(subword_models.wordpiece_vocabulary())
    words = ["Ångström", "$$$", "a=b+c", "naïve", "中文字", "a\u0000b", "x\u200by", "👩\u200d💻", "ΣΊΣΥΦΟΣ", "ﬁne", "x" * 101]
    expected = library.encode(words, is_pretokenized=True)
    got = tokenizer.encode(words)
    assert got.input_ids == expected.ids
    assert got.word_ids == [-1 if w is None else w for w in expected.word_ids]


def test_unigram_bindings_agree_with_the_library_on_non_ascii_texts(fixture_dir):
    """The trained model's pieces and character map through the bindings, against the library's unigram
    tokenizer over the same ones, on the EWT and hard texts that are not plain ASCII (where the normaliser
    works); the library fuses a run of unknown code points into one unknown id."""
    import json

    import subword_models
    folder = fixture_dir / "subword" / "unigram"
    stored = json.loads((folder / "model.json").read_text(encoding="utf-8"))
    model = subword_models.UnigramModel(stored["vocabulary"], stored["scores"], bytes.fromhex(stored["charsmap"]),
                                        stored["unknown_id"], processor=None)
    library = subword_models.unigram_library(model)
    tokenizer = q.XLMRobertaTokenizer(model.vocabulary, model.scores, list(model.charsmap), model.unknown_id)
    expected = json.loads((folder / "expected.json").read_text(encoding="utf-8"))
    texts = [entry["text"] for entry in expected["texts"] if not entry["text"].isascii()]
    assert len(texts) > 40
    for text in texts:
        fused = []
        for i in tokenizer.tokenize(text):
            if not (i == model.unknown_id and fused and fused[-1] == i):
                fused.append(i)
        assert fused == library.encode(text, add_special_tokens=False).ids, text
