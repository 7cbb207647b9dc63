"""Coreference bundles with random weights, for tests and benchmarks.

A coref bundle holds its configuration (``assets.config``), the transformer assets naming a compiled package
kept among its artifacts (``assets.transformer``, whose tokenizer object also carries the four special ids),
the fixed subword ids of some words (``assets.runtime_contract.tokenizer_map_ids``) and the tensors of the
word encoder, the rough and pair scorers, the span predictor and the zero-anaphora predictor.

    sizes = CorefSizes(hidden_size=32, bert_window_size=16, singletons=True)
    write_coref_bundle(directory, sizes, compiled_package, tokenizer, special_ids, seed=3)
    tensors = coref_tensors(sizes, seed=3)        # {name: float32 array}, in manifest order

The weights are random but scaled so that a random model still makes every kind of decision: some words
take an antecedent and some do not, spans of several words occur, and some cluster words are zero words.
"""
from __future__ import annotations

import copy
import dataclasses
import functools
import hashlib
import inspect
import json
import pathlib

import numpy as np

import bundles
import transformer_packages as tp


@dataclasses.dataclass(frozen=True)
class CorefSizes:
    hidden_size: int                 # H, the transformer's width
    bert_window_size: int = 512
    rough_k: int = 50
    a_scoring_batch_size: int = 512
    n_hidden_layers: int = 1
    singletons: bool = False
    full_pairwise: bool = False
    use_zeros: bool = False
    embedding_size: int = 20         # D, the distance embedding width
    speaker_size: int = 20           # S
    sp_embedding_size: int = 64      # P
    pair_hidden: int = 128           # A, the width of every hidden pair layer
    span_hidden: tuple = (64, 32, 16)  # F1, F2, F3
    conv_channels: int = 4           # C
    zeros_hidden: int = 32           # Z
    start_map_width: int | None = None  # R (rough_k when not given)
    rough_gain: float = 0.5
    # The typical size of one transformer output value: layers that read word vectors are scaled by its inverse.
    input_scale: float = 1.0

    def config(self) -> dict:
        return {"hidden_size": self.hidden_size, "embedding_size": self.embedding_size,
                "sp_embedding_size": self.sp_embedding_size, "a_scoring_batch_size": self.a_scoring_batch_size,
                "n_hidden_layers": self.n_hidden_layers, "rough_k": self.rough_k,
                "bert_window_size": self.bert_window_size, "singletons": self.singletons,
                "full_pairwise": self.full_pairwise, "use_zeros": self.use_zeros}


def coref_tensors(sizes: CorefSizes, seed: int = 0) -> dict:
    rng = np.random.default_rng(seed)
    h, d, s, p = sizes.hidden_size, sizes.embedding_size, sizes.speaker_size, sizes.sp_embedding_size
    f1, f2, f3 = sizes.span_hidden
    c, z = sizes.conv_channels, sizes.zeros_hidden

    def linear(out_size, in_size, gain=1.0):
        # Fan-in scaling keeps every layer's outputs near unit size.
        return (rng.standard_normal((out_size, in_size)) * gain / np.sqrt(in_size)).astype(np.float32)

    def centred(row):
        # A one-row layer over non-negative features would otherwise lean to one side by its weights' sum.
        return (row - row.mean()).astype(np.float32)

    def bias(size, scale=0.1, shift=0.0):
        return (rng.standard_normal(size) * scale + shift).astype(np.float32)

    pair_width = 3 * h + d + (s if sizes.full_pairwise else 0)
    xg = 1.0 / sizes.input_scale
    tensors = {
        "we.attn.weight": linear(1, h, xg),
        "we.attn.bias": bias(1),
        "rough_scorer.bilinear.weight": linear(h, h, sizes.rough_gain * xg * xg / np.sqrt(h)),
        "rough_scorer.bilinear.bias": bias(h),
        "pw.distance_emb.weight": linear(9, d, np.sqrt(d)),
    }
    widths = [pair_width] + [sizes.pair_hidden] * sizes.n_hidden_layers
    hidden = {}
    for i in range(sizes.n_hidden_layers):
        hidden[f"a_scorer.hidden.{3 * i}.weight"] = linear(widths[i + 1], widths[i], 2.0 * (xg if i == 0 else 1.0))
        hidden[f"a_scorer.hidden.{3 * i}.bias"] = bias(widths[i + 1])
    tensors.update({
        "a_scorer.out.weight": centred(linear(1, widths[-1], xg if sizes.n_hidden_layers == 0 else 1.0)),
        "a_scorer.out.bias": bias(1, 0.0),
        "sp.ffnn.0.weight": linear(f1, 2 * h + p, 2.0 * xg),
        "sp.ffnn.0.bias": bias(f1),
        "sp.ffnn.3.weight": linear(f2, f1, 2.0),
        "sp.ffnn.3.bias": bias(f2),
        "sp.ffnn.6.weight": linear(f3, f2, 2.0),
        "sp.ffnn.6.bias": bias(f3),
        "sp.conv.0.weight": (rng.standard_normal((c, f3, 3)) / np.sqrt(3 * f3)).astype(np.float32),
        "sp.conv.0.bias": bias(c),
        "sp.conv.1.weight": (rng.standard_normal((2, c, 3)) * 2.0 / np.sqrt(3 * c)).astype(np.float32),
        "sp.conv.1.bias": bias(2),
        "sp.emb.weight": linear(128, p, np.sqrt(p)),
        "zeros_predictor.0.weight": linear(z, h, 2.0 * xg),
        "zeros_predictor.0.bias": bias(z),
        "zeros_predictor.2.weight": centred(linear(1, z)),
        "zeros_predictor.2.bias": bias(1, 0.0),
    })
    tensors.update(hidden)
    if sizes.singletons:
        width = sizes.start_map_width or sizes.rough_k
        tensors["a_scorer.start_map.weight"] = centred(linear(1, width))
    if sizes.full_pairwise:
        tensors["pw.speaker_emb.weight"] = linear(2, s, np.sqrt(s))
    return tensors


def calibrate(assets: dict, tensors: dict, transformer, word_lists, *, link_rate: float = 0.15,
              start_rate: float = 0.08, zero_rate: float = 0.3) -> dict:
    """Shifts the biases of random weights so that on these word lists about `link_rate` of the words take an
    antecedent, `start_rate` more start a singleton and `zero_rate` are zero words. `transformer` is the eager
    twin of the bundle's package; `word_lists` holds (words, sentence_ids, speakers) triples."""
    import torch

    from reference.coref import Coref

    tensors = dict(tensors)
    weights = {name: torch.from_numpy(np.asarray(value)) for name, value in tensors.items()}
    model = Coref(None, transformer, assets=assets, weights=weights)
    best, pre_rough, zeros = [], [], []
    with torch.inference_mode():
        for words, sentence_ids, speakers in word_lists:
            if not words:
                continue
            x = model.word_vectors(words, sentence_ids)
            _, rough, scores = model.candidates(x, speakers)
            best.append((scores + rough).max(dim=1).values[1:])  # the first word has no candidate
            pre_rough.append(scores)
            zeros.append(model.zero_scores(x))
    def cut(values, rate):
        # Midway across the widest gap between neighbouring scores near the wanted rate, so that no word sits
        # on the decision's edge (random layers give many exactly equal scores, e.g. all-zero activations).
        ordered = torch.sort(values.double()).values
        n = len(ordered)
        target = int(round(n * (1.0 - rate)))
        reach = max(3, n // 20)
        i = max(range(max(1, target - reach), min(n - 1, target + reach) + 1),
                key=lambda j: float(ordered[j] - ordered[j - 1]))
        return float(ordered[i - 1] + ordered[i]) / 2.0

    best = torch.cat(best)
    best = best[torch.isfinite(best)]
    shift = 1e-7 - cut(best, link_rate)
    tensors["a_scorer.out.bias"] = (np.asarray(tensors["a_scorer.out.bias"]) + np.float32(shift)).astype(np.float32)
    if "a_scorer.start_map.weight" in tensors:
        centred = np.asarray(tensors["a_scorer.start_map.weight"])
        # A constant added to the map moves each start score by that constant times the row's score sum.
        rows = [(s + shift).double() for s in pre_rough]

        def starts_of(constant):
            return torch.cat([r @ torch.from_numpy(centred[:, :r.shape[1]].astype(np.float64) + constant).T
                              for r in rows]).flatten()

        def quality(constant):
            starts = starts_of(constant)
            return abs(float((starts >= 1e-7).double().mean()) - start_rate), -float((starts - 1e-7).abs().min())

        constants = sorted(np.linspace(-2.0, 2.0, 401) / centred.shape[1], key=lambda c: quality(c)[0])[:20]
        constant = min(constants, key=lambda c: quality(c)[1])
        tensors["a_scorer.start_map.weight"] = (centred + np.float32(constant)).astype(np.float32)
    bias = np.asarray(tensors["zeros_predictor.2.bias"])
    tensors["zeros_predictor.2.bias"] = (bias - np.float32(cut(torch.cat(zeros), zero_rate))).astype(np.float32)
    return tensors


def coref_assets(sizes: CorefSizes, tokenizer: dict, special_ids: dict, token_map: dict | None = None,
                 model_max_length: int | None = None) -> dict:
    """``special_ids``: {"cls_id", "sep_id", "pad_id", "eos_id"}, put into the transformer's tokenizer object."""
    transformer = tp.transformer_assets(tp.ARTIFACT, sizes.hidden_size, model_max_length or sizes.bert_window_size,
                                        dict(tokenizer, **special_ids))
    return {"config": sizes.config(), "transformer": transformer,
            "runtime_contract": {"tokenizer_map_ids": dict(token_map or {})}}


_CALIBRATED = ("a_scorer.out.bias", "a_scorer.start_map.weight", "zeros_predictor.2.bias")


def calibrated_tensors(sizes: CorefSizes, assets: dict, seed: int, transformer, word_lists, cache=None) -> dict:
    """coref_tensors calibrated on the word lists; with `cache`, the calibrated tensors are kept there under a
    key of everything they depend on (the package's eager twin is named by the assets' artifact and hidden
    size, so the caller keeps one cache per package)."""
    tensors = coref_tensors(sizes, seed)
    path = None
    if cache is not None:
        digest = hashlib.sha256(json.dumps([repr(sizes), seed, assets, word_lists], sort_keys=True).encode())
        digest.update(inspect.getsource(calibrate).encode())
        path = pathlib.Path(cache) / f"calibration-{digest.hexdigest()[:24]}.npz"
        if path.exists():
            with np.load(path) as stored:
                tensors.update({name: stored[name] for name in stored.files})
            return tensors
    tensors = calibrate(assets, tensors, transformer, word_lists)
    if path is not None:
        path.parent.mkdir(parents=True, exist_ok=True)
        np.savez(path, **{name: tensors[name] for name in _CALIBRATED if name in tensors})
    return tensors


def write_coref_bundle(directory, sizes: CorefSizes, compiled, tokenizer: dict, special_ids: dict, *, seed: int = 0,
                       token_map: dict | None = None, assets: dict | None = None, tensors: dict | None = None,
                       calibration=None, **bundle_arguments):
    """A coref bundle over the compiled package ``compiled``; ``assets`` and ``tensors`` replace the generated
    ones when given.
    ``calibration`` = (eager transformer, word lists, cache or None) calibrates the generated tensors."""
    if assets is None:
        assets = coref_assets(sizes, tokenizer, special_ids, token_map)
    if tensors is None:
        if calibration is None:
            tensors = coref_tensors(sizes, seed)
        else:
            tensors = calibrated_tensors(sizes, assets, seed, *calibration)
    return bundles.write_bundle(pathlib.Path(directory), processor="coref", assets=assets, tensors=tensors,
                                artifacts=tp.package_artifact(compiled), **bundle_arguments)


def ewt_word_lists(count: int, first: int = 0, speakers: bool = False):
    """(words, sentence_ids, speakers) of `count` EWT documents from the `first`."""
    return [flat_words(document, speakers) for document in ewt_documents()[first:first + count]]


# --- the small bundle over the tiny BERT (tests/support/transformer_packages.py)

TINY_SPECIAL_IDS = {"cls_id": tp.TINY_VOCAB.index("[CLS]"), "sep_id": tp.TINY_VOCAB.index("[SEP]"),
                    "pad_id": tp.TINY_VOCAB.index("[PAD]"), "eos_id": tp.TINY_VOCAB.index("[SEP]")}
TINY_TOKEN_MAP = {"n't": [tp.TINY_VOCAB.index("un")], "Hello": [tp.TINY_VOCAB.index("the"), tp.TINY_VOCAB.index("a")]}


def package_cache(directory) -> pathlib.Path:
    """The compiled-package cache of a fixture tree that holds `directory`: the nearest ancestor with a
    transformer/packages folder, else one beside the directory."""
    directory = pathlib.Path(directory).resolve()
    for parent in directory.parents:
        if (parent / "transformer" / "packages").is_dir():
            return parent / "transformer" / "packages"
    return directory.parent / "transformer" / "packages"


def write_tiny_coref(directory, sizes: CorefSizes | None = None, *, seed: int = 0, cache=None, **bundle_arguments):
    """A working coref bundle over the tiny BERT; returns (Bundle, eager BERT)."""
    cache = pathlib.Path(cache or package_cache(directory))
    compiled, model = tp.tiny_bert(cache)
    sizes = sizes or CorefSizes(hidden_size=tp.TINY_BERT.hidden_size, bert_window_size=16, rough_k=8,
                             a_scoring_batch_size=4, singletons=True, use_zeros=True)
    calibration = (model.encode_ids, ewt_word_lists(6, speakers=sizes.full_pairwise), cache)
    bundle = write_coref_bundle(directory, sizes, compiled, tp.wordpiece_tokenizer(tp.TINY_VOCAB), TINY_SPECIAL_IDS,
                                seed=seed, token_map=TINY_TOKEN_MAP, calibration=calibration, **bundle_arguments)
    return bundle, model


# --- documents of the EWT development treebank

EWT_DEV = pathlib.Path(__file__).resolve().parents[3] / "shared" / "data" / "ud" / "en_ewt-ud-dev.conllu"


def ewt_documents(path=EWT_DEV) -> list:
    """A copy of _ewt_documents(path)."""
    return copy.deepcopy(_ewt_documents(str(path)))


@functools.lru_cache(maxsize=2)
def _ewt_documents(path) -> list:
    """Each document of the treebank (split at "# newdoc" comments) as a list of sentences, each a dict of
    "words" and "upos" (regular words only, in order)."""
    documents, sentence = [], None
    for line in pathlib.Path(path).read_text(encoding="utf-8").splitlines():
        if line.startswith("# newdoc"):
            documents.append([])
        elif line.startswith("#"):
            continue
        elif not line:
            if sentence and sentence["words"]:
                documents[-1].append(sentence)
            sentence = None
        else:
            columns = line.split("\t")
            if "-" in columns[0] or "." in columns[0]:
                continue
            if sentence is None:
                sentence = {"words": [], "upos": []}
            sentence["words"].append(columns[1])
            sentence["upos"].append(columns[3])
    if sentence and sentence["words"]:
        documents[-1].append(sentence)
    return [document for document in documents if document]


def flat_words(document, speakers: bool = False):
    """(words, sentence_ids, speakers) of a document; with `speakers`, sentences alternate between "A" and
    "B" in runs of two, else every word has speaker "_"."""
    words, sentence_ids, speaker_list = [], [], []
    for s, sentence in enumerate(document):
        words += sentence["words"]
        sentence_ids += [s] * len(sentence["words"])
        speaker_list += [("A" if (s // 2) % 2 == 0 else "B") if speakers else "_"] * len(sentence["words"])
    return words, sentence_ids, speaker_list


# --- the realistic bundle over MiniLM (hidden size 384, windows of 512)

MINILM_SPECIAL_IDS = {"cls_id": 101, "sep_id": 102, "pad_id": 0, "eos_id": 102}
MINILM_SIZES = CorefSizes(hidden_size=tp.MINILM_CONFIG.hidden_size, bert_window_size=512, rough_k=50,
                        a_scoring_batch_size=512, n_hidden_layers=1, singletons=True, full_pairwise=True,
                        use_zeros=True, pair_hidden=1024, span_hidden=(384, 256, 64), zeros_hidden=128,
                        input_scale=0.25)


def write_minilm_coref(directory, sizes: CorefSizes = MINILM_SIZES, *, seed: int = 0, cache=None, **bundle_arguments):
    """A coref bundle of realistic sizes over MiniLM; returns (Bundle, eager BERT)."""
    cache = pathlib.Path(cache or package_cache(directory))
    compiled = tp.minilm_package(cache)
    model = tp.minilm_model()
    calibration = (model.encode_ids, ewt_word_lists(8, speakers=sizes.full_pairwise), cache)
    bundle = write_coref_bundle(directory, sizes, compiled, tp.wordpiece_tokenizer(tp.minilm_vocabulary()),
                                MINILM_SPECIAL_IDS, seed=seed, calibration=calibration, **bundle_arguments)
    return bundle, model
