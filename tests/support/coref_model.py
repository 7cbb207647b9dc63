"""Coreference bundles with random weights, for tests and benchmarks.

A coref bundle holds its configuration (``assets.config``), the transformer assets naming a compiled package
kept among its artifacts (``assets.transformer``, whose tokenizer object also carries the four special ids),
the fixed subword ids of some words (``assets.runtime_contract.tokenizer_map_ids``) and the tensors of the
word encoder, the rough and pair scorers, the span predictor and the zero-anaphora predictor.

    spec = CorefSpec(hidden_size=32, bert_window_size=16, singletons=True)
    write_coref_bundle(directory, spec, package, tokenizer, seed=3)
    tensors = coref_tensors(spec, seed=3)        # {name: float32 array}, in manifest order

The weights are random but scaled so that a random model still makes every kind of decision: some words
take an antecedent and some do not, spans of several words occur, and some cluster words are zero words.
"""
from __future__ import annotations

import dataclasses
import pathlib

import numpy as np

import bundles
import transformer_packages as tp


@dataclasses.dataclass(frozen=True)
class CorefSpec:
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
    # Shifts that set how often a random model links words, starts singletons and marks zero words.
    link_bias: float = -4.5
    zeros_bias: float = 0.0
    rough_gain: float = 0.5
    start_shift: float = 0.05
    # The typical size of one transformer output value: layers that read word vectors are scaled by its inverse.
    input_scale: float = 1.0

    def config(self) -> dict:
        return {"hidden_size": self.hidden_size, "embedding_size": self.embedding_size,
                "sp_embedding_size": self.sp_embedding_size, "a_scoring_batch_size": self.a_scoring_batch_size,
                "n_hidden_layers": self.n_hidden_layers, "rough_k": self.rough_k,
                "bert_window_size": self.bert_window_size, "singletons": self.singletons,
                "full_pairwise": self.full_pairwise, "use_zeros": self.use_zeros}


def coref_tensors(spec: CorefSpec, seed: int = 0) -> dict:
    rng = np.random.default_rng(seed)
    h, d, s, p = spec.hidden_size, spec.embedding_size, spec.speaker_size, spec.sp_embedding_size
    f1, f2, f3 = spec.span_hidden
    c, z = spec.conv_channels, spec.zeros_hidden

    def linear(out_size, in_size, gain=1.0):
        # Fan-in scaling keeps every layer's outputs near unit size.
        return (rng.standard_normal((out_size, in_size)) * gain / np.sqrt(in_size)).astype(np.float32)

    def bias(size, scale=0.1, shift=0.0):
        return (rng.standard_normal(size) * scale + shift).astype(np.float32)

    pair_width = 3 * h + d + (s if spec.full_pairwise else 0)
    xg = 1.0 / spec.input_scale
    tensors = {
        "we.attn.weight": linear(1, h, xg),
        "we.attn.bias": bias(1),
        "rough_scorer.bilinear.weight": linear(h, h, spec.rough_gain * xg * xg / np.sqrt(h)),
        "rough_scorer.bilinear.bias": bias(h),
        "pw.distance_emb.weight": linear(9, d, np.sqrt(d)),
    }
    widths = [pair_width] + [spec.pair_hidden] * spec.n_hidden_layers
    hidden = {}
    for i in range(spec.n_hidden_layers):
        hidden[f"a_scorer.hidden.{3 * i}.weight"] = linear(widths[i + 1], widths[i], 2.0 * (xg if i == 0 else 1.0))
        hidden[f"a_scorer.hidden.{3 * i}.bias"] = bias(widths[i + 1])
    tensors.update({
        "a_scorer.out.weight": linear(1, widths[-1], xg if spec.n_hidden_layers == 0 else 1.0),
        "a_scorer.out.bias": bias(1, 0.0, spec.link_bias),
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
        "zeros_predictor.2.weight": linear(1, z),
        "zeros_predictor.2.bias": bias(1, 0.0, spec.zeros_bias),
    })
    tensors.update(hidden)
    if spec.singletons:
        width = spec.start_map_width or spec.rough_k
        tensors["a_scorer.start_map.weight"] = linear(1, width) + np.float32(spec.start_shift)
    if spec.full_pairwise:
        tensors["pw.speaker_emb.weight"] = linear(2, s, np.sqrt(s))
    return tensors


def coref_assets(spec: CorefSpec, tokenizer: dict, special_ids: dict, token_map: dict | None = None,
                 model_max_length: int | None = None) -> dict:
    """``special_ids``: {"cls_id", "sep_id", "pad_id", "eos_id"}, put into the transformer's tokenizer object."""
    transformer = tp.transformer_assets(tp.ARTIFACT, spec.hidden_size, model_max_length or spec.bert_window_size,
                                        dict(tokenizer, **special_ids))
    return {"config": spec.config(), "transformer": transformer,
            "runtime_contract": {"tokenizer_map_ids": dict(token_map or {})}}


def write_coref_bundle(directory, spec: CorefSpec, package, tokenizer: dict, special_ids: dict, *, seed: int = 0,
                       token_map: dict | None = None, assets: dict | None = None, tensors: dict | None = None,
                       **bundle_arguments):
    """A coref bundle over ``package``; ``assets`` and ``tensors`` replace the generated ones when given."""
    if assets is None:
        assets = coref_assets(spec, tokenizer, special_ids, token_map)
    if tensors is None:
        tensors = coref_tensors(spec, seed)
    return bundles.write_bundle(pathlib.Path(directory), processor="coref", assets=assets, tensors=tensors,
                                artifacts=tp.package_artifact(package), **bundle_arguments)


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


def write_tiny_coref(directory, spec: CorefSpec | None = None, *, seed: int = 0, cache=None, **bundle_arguments):
    """A working coref bundle over the tiny BERT; returns (Bundle, eager BERT)."""
    package, model = tp.tiny_bert(cache or package_cache(directory))
    spec = spec or CorefSpec(hidden_size=tp.TINY_BERT.hidden_size, bert_window_size=16, rough_k=8,
                             a_scoring_batch_size=4, singletons=True, use_zeros=True)
    bundle = write_coref_bundle(directory, spec, package, tp.wordpiece_tokenizer(tp.TINY_VOCAB), TINY_SPECIAL_IDS,
                                seed=seed, token_map=TINY_TOKEN_MAP, **bundle_arguments)
    return bundle, model


# --- documents of the EWT development treebank

EWT_DEV = pathlib.Path(__file__).resolve().parents[3] / "shared" / "data" / "ud" / "en_ewt-ud-dev.conllu"


def ewt_documents(path=EWT_DEV) -> list:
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
MINILM_SPEC = CorefSpec(hidden_size=tp.MINILM_CONFIG.hidden_size, bert_window_size=512, rough_k=50,
                        a_scoring_batch_size=512, n_hidden_layers=1, singletons=True, full_pairwise=True,
                        use_zeros=True, pair_hidden=1024, span_hidden=(384, 256, 64), zeros_hidden=128,
                        link_bias=-5.5, zeros_bias=-1.5, start_shift=0.0, input_scale=0.25)


def write_minilm_coref(directory, spec: CorefSpec = MINILM_SPEC, *, seed: int = 0, cache=None, **bundle_arguments):
    """A coref bundle of realistic sizes over MiniLM; returns (Bundle, eager BERT)."""
    package = tp.minilm_package(cache or package_cache(directory))
    bundle = write_coref_bundle(directory, spec, package, tp.wordpiece_tokenizer(tp.minilm_vocabulary()),
                                MINILM_SPECIAL_IDS, seed=seed, **bundle_arguments)
    return bundle, tp.minilm_model()
