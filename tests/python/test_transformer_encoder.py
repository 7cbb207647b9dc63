"""TransformerEncoder from Python: its three constructors and their conversions, the one-run and windowed
encodings through the probe package (row j is [input id j, j, run length, attention mask j]), and the real
all-MiniLM-L6-v2 package against an eager BERT reading the same weights on EWT development sentences."""
import concurrent.futures
import json
import pathlib

import conllu
import pytest
import torch

import quorvel._quorvel as q
import transformer_packages as tp
from reference import transformer_encoder as reference


SPECIALS = ["[PAD]", "[UNK]", "[CLS]", "[SEP]"]
PROBE_VOCAB = SPECIALS + [f"w{k}" for k in range(1200)]
BPE_VOCAB = ["<unk>", "<s>", "</s>"]
UNIGRAM_VOCAB = ["<unk>", "<s>", "</s>", "\u2581a", "\u2581b"]
EMPTY_CHARSMAP = [0, 0, 0, 0]  # a character map whose trie is empty


@pytest.fixture(scope="module")
def packages(fixture_dir):
    return {name: pathlib.Path(path)
            for name, path in json.loads((fixture_dir / "transformer" / "packages.json").read_text()).items()}


@pytest.fixture(scope="module")
def probe(packages):
    return packages["probe"]


def words(count):
    return [f"w{k}" for k in range(count)]


def test_two_arguments_build_the_wordpiece_form_with_512_ids_a_run(probe):
    encoder = q.TransformerEncoder(probe, PROBE_VOCAB)
    rows = encoder.encode(words(600))
    assert rows[0] == [4.0, 1.0, 512.0, 1.0]  # the first window holds 512 ids
    assert rows[-1] == [603.0, 600.0 - 492, 602.0 - 492, 1.0]  # from the second window, [492, 602)
    assert isinstance(encoder.model_path, pathlib.Path) and encoder.model_path == probe
    assert q.TransformerEncoder.runtime_version() == "2.13.0"


def test_keywords_and_positions_select_the_tokenizer_kind(probe):
    byte_symbols = [chr(c) for c in range(0x21, 0x7F)] + [chr(c) for c in range(0xA1, 0xAD)] \
        + [chr(c) for c in range(0xAE, 0x100)] + [chr(0x100 + k) for k in range(68)]
    bpe_vocab = BPE_VOCAB + byte_symbols + ["ab"]
    bpe = q.TransformerEncoder(probe, bpe_vocab, [("a", "b")], False, model_max_length=16)
    assert bpe.tokenize(["ab"]).input_ids == [1, len(bpe_vocab) - 1, 2]
    bpe_by_keyword = q.TransformerEncoder(model_path=str(probe), vocabulary=bpe_vocab, merges=[["a", "b"]],
                                          add_prefix_space=False, unknown_token="<unk>")
    assert bpe_by_keyword.tokenize(["ab"]).input_ids == [1, len(bpe_vocab) - 1, 2]

    unigram = q.TransformerEncoder(probe, UNIGRAM_VOCAB, [0.0, 0.0, 0.0, -1.0, -1.0], EMPTY_CHARSMAP, 0)
    assert unigram.encode(["b", "a"]) == [[4.0, 1.0, 4.0, 1.0], [3.0, 2.0, 4.0, 1.0]]
    unigram_by_keyword = q.TransformerEncoder(probe, UNIGRAM_VOCAB, scores=[0, 0, 0, -1, -1],
                                              precompiled_charsmap=bytearray(4), unknown_id=0, cls_token="<s>")
    assert unigram_by_keyword.tokenize(["a"]).input_ids == [1, 3, 2]

    wordpiece = q.TransformerEncoder(probe, tuple(PROBE_VOCAB), lowercase=False, strip_accents=False,
                                     model_max_length=8, continuing_subword_prefix="##")
    assert wordpiece.encode(words(2), keep_endpoints=True)[0] == [2.0, 0.0, 4.0, 1.0]


@pytest.mark.parametrize("arguments", [
    dict(vocabulary="w0 w1"),                                     # a str is no sequence of tokens
    dict(vocabulary=PROBE_VOCAB, intra_op_threads=-1),
    dict(vocabulary=PROBE_VOCAB, lowercase=1),
    dict(vocabulary=PROBE_VOCAB, model_max_length=None),
    dict(vocabulary=UNIGRAM_VOCAB, scores=[0.0] * 5, precompiled_charsmap=b"\0\0\0\0", unknown_id=0),
    dict(vocabulary=UNIGRAM_VOCAB, scores=[0.0] * 5, precompiled_charsmap=[0, 0, 0, 256], unknown_id=0),
    dict(vocabulary=BPE_VOCAB, merges=[("a", "b", "c")], add_prefix_space=False),
    dict(vocabulary=BPE_VOCAB, merges=[("a", "b")]),              # add_prefix_space has no default
])
def test_arguments_that_fit_no_constructor_raise_type_error(probe, arguments):
    with pytest.raises(TypeError):
        q.TransformerEncoder(probe, **arguments)


def test_construction_errors_are_transformer_errors(probe, fixture_dir):
    with pytest.raises(q.TransformerError, match="^AOTInductor transformer model does not exist: /nonexistent$"):
        q.TransformerEncoder("/nonexistent", PROBE_VOCAB)
    with pytest.raises(q.TransformerError, match="^transformer model_max_length must be at least 5$"):
        q.TransformerEncoder(probe, PROBE_VOCAB, model_max_length=4)
    with pytest.raises(q.TransformerError, match="^intra_op_threads cannot change the process-wide ATen"):
        q.TransformerEncoder(probe, PROBE_VOCAB, intra_op_threads=torch.get_num_threads() + 1)
    stripped = fixture_dir / "transformer" / "probe_without_library.pt2"
    with pytest.raises(q.TransformerError, match="package holds no compiled library for model 'model'$"):
        q.TransformerEncoder(stripped, PROBE_VOCAB)
    with pytest.raises(q.WordPieceError):
        q.TransformerEncoder(probe, ["[CLS]", "[SEP]"])
    q.TransformerEncoder(probe, PROBE_VOCAB, intra_op_threads=torch.get_num_threads())


def test_encode_ids_and_tokenize(probe):
    encoder = q.TransformerEncoder(probe, PROBE_VOCAB, model_max_length=8)
    assert encoder.encode_ids([7, 9, 11]) == encoder.encode_ids([7, 9, 11], [1, 1, 1]) \
        == [[7.0, 0.0, 3.0, 1.0], [9.0, 1.0, 3.0, 1.0], [11.0, 2.0, 3.0, 1.0]]
    assert encoder.encode_ids((7, 9), attention_mask=(0, 1))[0] == [7.0, 0.0, 2.0, 0.0]
    assert encoder.encode_ids([]) == []
    with pytest.raises(q.TransformerError, match="^transformer attention mask length does not match input ids$"):
        encoder.encode_ids([7, 9, 11], [1, 1])
    assert len(encoder.encode_ids(list(range(4, 24)))) == 20  # beyond model_max_length: still one run
    encoding = encoder.tokenize(["w0", "w5"])
    assert isinstance(encoding, q.WordPieceEncoding)
    assert (encoding.input_ids, encoding.word_ids, encoding.attention_mask) == ([2, 4, 9, 3], [-1, 0, 1, -1], [1] * 4)
    assert -1 not in encoder.tokenize(["w0", "w5"], add_special_tokens=False).word_ids
    assert encoder.encode([]) == [] and len(encoder.encode([], keep_endpoints=True)) == 2


def test_a_maximum_length_no_input_reaches_sizes_nothing(probe):
    # Windows and masks are sized by the ids a call has, never by the maximum length alone.
    unbounded = q.TransformerEncoder(probe, PROBE_VOCAB, model_max_length=2 ** 64 - 1)
    assert unbounded.encode(words(40)) == q.TransformerEncoder(probe, PROBE_VOCAB, model_max_length=64).encode(words(40))


def test_threads_encode_at_once_and_agree(probe):
    encoder = q.TransformerEncoder(probe, PROBE_VOCAB, model_max_length=24)
    inputs = [words(n) for n in range(1, 80)]
    expected = [encoder.encode(item) for item in inputs]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        assert list(pool.map(encoder.encode, inputs)) == expected


# ---- all-MiniLM-L6-v2 against the eager BERT

@pytest.fixture(scope="module")
def ewt_sentences(data_dir):
    path = data_dir / "en_ewt-ud-dev.conllu"
    if not path.exists():
        pytest.skip(f"missing {path}")
    sentences = conllu.parse(path.read_text(encoding="utf-8"))
    return [[token["form"] for token in sentence if isinstance(token["id"], int)] for sentence in sentences]


@pytest.fixture(scope="module")
def minilm():
    return tp.minilm_model(), tp.minilm_vocabulary()


def worst_difference(encoder, eager, word_list, max_length, keep_endpoints=True):
    encoding = encoder.tokenize(word_list)
    expected = reference.word_vectors(eager.encode_ids, encoding.input_ids, encoding.word_ids, len(word_list),
                                      max_length, keep_endpoints)
    engine = torch.tensor(encoder.encode(word_list, keep_endpoints=keep_endpoints))
    assert engine.shape == expected.shape
    return (engine - expected).abs().max().item(), len(encoding.input_ids)


def test_minilm_word_vectors_equal_the_eager_bert(packages, minilm, ewt_sentences):
    eager, vocabulary = minilm
    encoder = q.TransformerEncoder(packages["minilm"], vocabulary, intra_op_threads=torch.get_num_threads())
    for sentence in ewt_sentences[:40]:
        worst, _ = worst_difference(encoder, eager, sentence, 512)
        assert worst < 1e-4, sentence
    # One word list longer than 512 subwords: three windows of the real stride.
    long_words = [word for sentence in ewt_sentences[40:120] for word in sentence]
    worst, count = worst_difference(encoder, eager, long_words, 512, keep_endpoints=False)
    assert count > 1004 and worst < 1e-4


def test_minilm_windows_on_the_longest_sentences(packages, minilm, ewt_sentences):
    eager, vocabulary = minilm
    encoder = q.TransformerEncoder(packages["minilm"], vocabulary, model_max_length=64)
    longest = sorted(ewt_sentences, key=len, reverse=True)[:3]
    for sentence in longest:
        worst, count = worst_difference(encoder, eager, sentence, 64)
        assert count > 64 and worst < 1e-4, sentence


def test_the_eager_bert_reads_the_weights_as_trained(minilm):
    # The model was trained so that the mean of its rows, normalised, places paraphrases close together:
    # a misread weight (a transposed matrix, a wrong activation or norm) loses that.
    eager, vocabulary = minilm
    tokenizer = q.WordPieceTokenizer(vocabulary)

    def embedding(text):
        rows = eager.encode_ids(tokenizer.encode(text.split()).input_ids).mean(dim=0)
        return rows / rows.norm()

    food, bread, baby, horse = (embedding(text) for text in (
        "A man is eating food.", "A man is eating a piece of bread.", "The girl is carrying a baby.",
        "A man is riding a horse."))
    assert float(food @ bread) > 0.7
    assert max(float(food @ baby), float(bread @ baby), float(horse @ baby), float(bread @ horse)) < 0.3
