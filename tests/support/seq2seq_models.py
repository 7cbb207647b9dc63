"""Writes lemma and mwt bundles (with random-weight encoder-decoders or boundary classifiers) for tests,
benchmarks and the demo, through the bundle writer.

    write_lemma_bundle(directory, seed=..., **options) -> bundles.Bundle
    write_mwt_bundle(directory, mode="seq2seq" | "pieces" | "dict", seed=..., **options) -> bundles.Bundle
    write_seq2seq_model_dir(model_dir, language="en") -> model_dir with tokenize, mwt and lemma bundles

Options of both writers: `chars` (the character units after the four special ones), `config` (overrides of
assets.config), `edit_assets(assets)` and `edit_tensors(tensors)` (in-place changes, to break one thing),
`processor`, and the network sizes `emb_dim`, `hidden_dim`, `num_layers`; lemma bundles also take
`pos_tags`, `pos_dict` and `caseless_root`; both take the decoder's `eos_bias`, `copy_bias` and
`logit_scale` (the spread of the output layer's weights: small values let the end unit's bias rule, so that
words end after a few characters) and `end_after` (a decoder clock that ends words after about that many
units); mwt bundles take `expansion_dict`.

The random decoder is nudged so that words end after a few characters (the end unit gets a bias), which keeps
outputs of realistic length; every weight comes from the seed alone.
"""
from __future__ import annotations

import pathlib
import sys

import numpy as np

SUPPORT = pathlib.Path(__file__).resolve().parent
if str(SUPPORT) not in sys.path:
    sys.path.insert(0, str(SUPPORT))

import bundles  # noqa: E402

SPECIAL = ["<PAD>", "<UNK>", "<SOS>", "<EOS>"]
CHARS = ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789'-.,&/:;!?()\"$%@#*+=_ "
         "éèàüöçñ")
UPOS = ["ADJ", "ADP", "ADV", "AUX", "CCONJ", "DET", "INTJ", "NOUN", "NUM", "PART", "PRON", "PROPN", "PUNCT",
        "SCONJ", "SYM", "VERB", "X"]
EDIT_CLASSES = 3


def unit_vocab(units):
    units = SPECIAL + [unit for unit in units if unit not in SPECIAL]
    return {"_id2unit": units, "_unit2id": {unit: i for i, unit in enumerate(units)}}


def _normal(rng, shape, scale):
    return (rng.standard_normal(shape) * scale).astype(np.float32)


def lstm_tensors(rng, prefix, input_size, hidden, layers, scale=None):
    """A bidirectional LSTM's flat parameters under `prefix`, in LibTorch's order."""
    scale = scale if scale is not None else 1.0 / np.sqrt(hidden)
    tensors = {}
    for layer in range(layers):
        width = input_size if layer == 0 else 2 * hidden
        for suffix in ("", "_reverse"):
            tensors[f"{prefix}weight_ih_l{layer}{suffix}"] = _normal(rng, (4 * hidden, width), scale)
            tensors[f"{prefix}weight_hh_l{layer}{suffix}"] = _normal(rng, (4 * hidden, hidden), scale)
            tensors[f"{prefix}bias_ih_l{layer}{suffix}"] = _normal(rng, (4 * hidden,), scale)
            tensors[f"{prefix}bias_hh_l{layer}{suffix}"] = _normal(rng, (4 * hidden,), scale)
    return tensors


def _end_after(tensors, hidden_dim, steps):
    """Gives the decoder a clock: the cell of its unit 0 grows by a constant each step (gates open, nothing
    forgotten) and the end unit's score follows it, so that words end after about `steps` units whatever the
    rest of the random network does. The clock starts from the encoder's last cell state, which here holds
    a little of the word's first character only, so lengths vary by word. A copy gate, when there is one,
    is constant, so that characters are copied until the clock strikes."""
    h, half = hidden_dim, hidden_dim // 2
    for name in ("decoder.lstm_cell.weight_ih", "decoder.lstm_cell.weight_hh"):
        for gate in range(4):
            tensors[name][gate * h] = 0.0
    for gate, bias in enumerate((10.0, 10.0, np.arctanh(1.0 / steps), 10.0)):  # input, forget, cell, output
        tensors["decoder.lstm_cell.bias_ih"][gate * h] = bias
        tensors["decoder.lstm_cell.bias_hh"][gate * h] = 0.0
    top = max(int(name[len("encoder.weight_ih_l"):-len("_reverse")]) for name in tensors
              if name.startswith("encoder.weight_ih_l") and name.endswith("_reverse"))
    for part in ("weight_ih", "weight_hh", "bias_ih", "bias_hh"):
        for gate in range(4):
            tensors[f"encoder.{part}_l{top}_reverse"][gate * half] *= 0.0 if part != "weight_ih" or gate != 2 else 0.3
    tensors[f"encoder.bias_ih_l{top}_reverse"][half] = -10.0  # forget all but the last step (the first character)
    tensors["decoder.attention_layer.linear_out.weight"][0] = 0.0
    tensors["decoder.attention_layer.linear_out.weight"][0, h] = 1.0  # h~ unit 0 reads the clock
    tensors["dec2vocab.weight"][:, 0] = 0.0
    tensors["dec2vocab.weight"][3, 0] = 60.0
    tensors["dec2vocab.bias"][3] -= 30.0
    if "copy_gate.weight" in tensors:
        tensors["copy_gate.weight"][:] = 0.0


def seq2seq_tensors(rng, vocab_size, emb_dim, hidden_dim, num_layers, pos_units=0, edit=False, copy=False,
                    eos_bias=3.0, copy_bias=0.0, logit_scale=8.0, end_after=0):
    tensors = {"embedding.weight": _normal(rng, (vocab_size, emb_dim), 1.0)}
    tensors.update(lstm_tensors(rng, "encoder.", emb_dim, hidden_dim // 2, num_layers))
    scale = 1.0 / np.sqrt(hidden_dim)
    tensors["decoder.lstm_cell.weight_ih"] = _normal(rng, (4 * hidden_dim, emb_dim), scale)
    tensors["decoder.lstm_cell.weight_hh"] = _normal(rng, (4 * hidden_dim, hidden_dim), scale)
    tensors["decoder.lstm_cell.bias_ih"] = _normal(rng, (4 * hidden_dim,), scale)
    tensors["decoder.lstm_cell.bias_hh"] = _normal(rng, (4 * hidden_dim,), scale)
    tensors["decoder.attention_layer.linear_in.weight"] = _normal(rng, (hidden_dim, hidden_dim), 3 * scale)
    tensors["decoder.attention_layer.linear_out.weight"] = _normal(rng, (hidden_dim, 2 * hidden_dim), 2 * scale)
    tensors["dec2vocab.weight"] = _normal(rng, (vocab_size, hidden_dim), logit_scale * scale)
    bias = _normal(rng, (vocab_size,), 0.5)
    bias[3] += eos_bias
    tensors["dec2vocab.bias"] = bias
    if copy:
        tensors["copy_gate.weight"] = _normal(rng, (1, hidden_dim), 2 * scale)
        tensors["copy_gate.bias"] = np.array([copy_bias], dtype=np.float32)
    if pos_units:
        tensors["pos_embedding.weight"] = _normal(rng, (pos_units, emb_dim), 1.0)
    if edit:
        tensors["edit_clf.0.weight"] = _normal(rng, (hidden_dim // 2, hidden_dim), 3 * scale)
        tensors["edit_clf.0.bias"] = _normal(rng, (hidden_dim // 2,), 0.1)
        tensors["edit_clf.2.weight"] = _normal(rng, (EDIT_CLASSES, hidden_dim // 2), 4 * scale)
        tensors["edit_clf.2.bias"] = _normal(rng, (EDIT_CLASSES,), 0.1)
    if end_after:
        _end_after(tensors, hidden_dim, end_after)
    return tensors


def seq2seq_config(vocab_size, emb_dim, hidden_dim, num_layers, **flags):
    config = {"vocab_size": vocab_size, "emb_dim": emb_dim, "hidden_dim": hidden_dim, "num_layers": num_layers,
              "max_dec_len": 50, "beam_size": 1, "batch_size": 50, "pos": False, "pos_dim": 0, "edit": False,
              "copy": False, "attn_type": "soft", "charlm": False, "dropout": 0.5, "emb_dropout": 0.3}
    config.update(flags)
    return config


def _finish(directory, processor, assets, tensors, seed, edit_assets, edit_tensors, language="en",
            package="default"):
    if edit_assets is not None:
        edit_assets(assets)
    if edit_tensors is not None:
        edit_tensors(tensors)
    return bundles.write_bundle(directory, processor=processor, language=language, package=package,
                                assets=assets, tensors=tensors, seed=seed)


def write_lemma_bundle(directory, *, seed=1, chars=CHARS, pos_tags=UPOS, emb_dim=64, hidden_dim=128,
                       num_layers=1, pos=False, edit=False, copy=False, dict_only=False, ensemble_dict=False,
                       caseless=False, caseless_root=None, pos_dict=None, config=None, eos_bias=3.0,
                       copy_bias=0.0, logit_scale=8.0, end_after=0, edit_assets=None, edit_tensors=None,
                       processor="lemma", language="en", package="default"):
    chars_vocab = unit_vocab(list(chars))
    vocab_size = len(chars_vocab["_id2unit"])
    pos_vocab = unit_vocab(pos_tags)
    settings = seq2seq_config(vocab_size, emb_dim, hidden_dim, num_layers, pos=pos,
                              pos_dim=emb_dim if pos else 0, edit=edit, copy=copy, dict_only=dict_only,
                              ensemble_dict=ensemble_dict, caseless=caseless)
    settings.update(config or {})
    assets = {"config": settings, "vocab": {"char": chars_vocab, "pos": pos_vocab},
              "pos_dict": pos_dict if pos_dict is not None else {}}
    if caseless_root is not None:
        assets["caseless"] = caseless_root
    tensors = {}
    if not dict_only:
        rng = np.random.default_rng(seed)
        tensors = seq2seq_tensors(rng, vocab_size, emb_dim, hidden_dim, num_layers,
                                  len(pos_vocab["_id2unit"]) if pos else 0, edit, copy, eos_bias, copy_bias,
                                  logit_scale, end_after)
    return _finish(directory, processor, assets, tensors, seed, edit_assets, edit_tensors, language, package)


def write_mwt_bundle(directory, *, mode="seq2seq", seed=1, chars=CHARS, emb_dim=50, hidden_dim=100,
                     num_layers=1, ensemble_dict=False, expansion_dict=None, copy=True, config=None,
                     eos_bias=3.0, copy_bias=0.0, logit_scale=8.0, end_after=0, edit_assets=None,
                     edit_tensors=None, processor="mwt", language="en", package="default", boundary_bias=-1.0):
    vocab = unit_vocab(list(chars))
    vocab_size = len(vocab["_id2unit"])
    settings = seq2seq_config(vocab_size, emb_dim, hidden_dim, num_layers, copy=copy, dict_only=mode == "dict",
                              ensemble_dict=ensemble_dict, force_exact_pieces=mode == "pieces")
    settings.update(config or {})
    assets = {"config": settings, "vocab": vocab,
              "expansion_dict": expansion_dict if expansion_dict is not None else {}}
    rng = np.random.default_rng(seed)
    tensors = {}
    if mode == "seq2seq":
        tensors = seq2seq_tensors(rng, vocab_size, emb_dim, hidden_dim, num_layers, copy=copy, eos_bias=eos_bias,
                                  copy_bias=copy_bias, logit_scale=logit_scale, end_after=end_after)
    elif mode == "pieces":
        half = hidden_dim // 2
        tensors = {"embedding.weight": _normal(rng, (vocab_size, emb_dim), 1.0)}
        tensors.update(lstm_tensors(rng, "encoder.", emb_dim, half, num_layers))
        tensors["output_layer.0.weight"] = _normal(rng, (hidden_dim // 2, hidden_dim), 2.0 / np.sqrt(hidden_dim))
        tensors["output_layer.0.bias"] = _normal(rng, (hidden_dim // 2,), 0.1)
        tensors["output_layer.2.weight"] = _normal(rng, (2, hidden_dim // 2), 2.0 / np.sqrt(hidden_dim))
        # A bias against word starts keeps most tokens whole or in two or three pieces.
        tensors["output_layer.2.bias"] = np.array([0.0, boundary_bias], dtype=np.float32)
    return _finish(directory, processor, assets, tensors, seed, edit_assets, edit_tensors, language, package)


# Expansions an English expander would know; the rest goes to the model.
EN_EXPANSIONS = {"don't": "do n't", "can't": "ca n't", "won't": "wo n't", "i'm": "i 'm", "it's": "it 's",
                 "that's": "that 's", "didn't": "did n't", "isn't": "is n't", "you're": "you 're",
                 "gonna": "gon na", "cannot": "can not", "we're": "we 're", "they're": "they 're"}


def write_seq2seq_model_dir(model_dir, language="en", seed=9):
    """A model directory with tokenize, mwt and lemma bundles of package "random", for pipeline runs.

    With the default seed the tokenizer marks about one token in seven of English text for expansion.
    """
    import tokenize_model

    model_dir = pathlib.Path(model_dir)
    tokenize_model.write_tokenize_model_dir(model_dir, language, seed)
    version = tokenize_model.RESOURCES_VERSION
    space = unit_vocab(list(CHARS))["_unit2id"][" "]

    def favour_spaces(tensors):  # so that some expansions split
        tensors["dec2vocab.bias"][space] += 3.0

    write_mwt_bundle(bundles.bundle_dir(model_dir, version, language, "mwt_random"), seed=seed + 1,
                     ensemble_dict=True, expansion_dict=EN_EXPANSIONS, eos_bias=6.0, edit_tensors=favour_spaces,
                     language=language, package="random")
    write_lemma_bundle(bundles.bundle_dir(model_dir, version, language, "lemma_random"), seed=seed + 2,
                       edit=True, copy=True, ensemble_dict=True,
                       pos_dict={"*": {"is": "be", "was": "be", "n't": "not", "'s": "be"}},
                       language=language, package="random")
    bundles.write_index(model_dir, version, language, [("tokenize", "random", "tokenize_random"),
                                                       ("mwt", "random", "mwt_random"),
                                                       ("lemma", "random", "lemma_random")])
    return model_dir
