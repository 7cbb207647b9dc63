"""Writes "ner" bundles with random weights.

``ner_assets(vocabulary, columns=1, **config)`` and ``ner_tensors(assets, rng)`` give the two halves;
``write_ner_model(directory, seed=0, vocabulary=None, columns=1, dtype="float32", edit_assets=None,
edit_tensors=None, processor="ner", **config)`` writes a bundle. Tag column c holds the four reserved ids,
"O", then B-, I-, E- and S- of each entity type; the transitions favour well-formed continuations, so that
random weights still give entities of several tokens, and some ill-formed ones for the repair.
"""
from __future__ import annotations


import numpy as np

import tagger_vocab
from pos_model import add_encoders, class_bias, finish, normal, unit2id

SIZES = dict(word_emb_dim=100, char_emb_dim=100, char_hidden_dim=100, char_num_layers=1, hidden_dim=200,
             num_layers=2)
SMALL = dict(word_emb_dim=6, char_emb_dim=4, char_hidden_dim=5, char_num_layers=2, hidden_dim=6, num_layers=2)


def tag_column(types):
    return tagger_vocab.RESERVED + ["O"] + [f"{p}-{t}" for t in types for p in ("B", "I", "E", "S")]


def ner_assets(vocabulary=None, columns=1, sizes=SIZES, **config):
    vocabulary = vocabulary or tagger_vocab.builtin()
    cfg = dict(sizes)
    cfg.update(char=True, char_rec_dropout=0.0, lowercase=True, char_lowercase=False, input_transform=False,
               connect_output_layers=False, charlm=False, predict_tagset=0, scheme="bioes")
    cfg.update(config)
    types = [tagger_vocab.ENTITY_TYPES, ["PERSON", "GPE", "DATE"], ["X"]]
    delta = list(dict.fromkeys(w.lower() for w in vocabulary.words[: len(vocabulary.words) // 2]))
    vocab = {
        "_key2class": {"char": "CharVocab", "word": "PretrainedWordVocab", "delta": "WordVocab",
                       "tag": "CompositeVocab"},
        "word": {"_unit2id": unit2id(vocabulary.pretrained), "lower": True},
        "delta": {"_unit2id": unit2id(delta), "lower": False},
        "char": {"_unit2id": unit2id(vocabulary.characters)},
        "tag": {"_id2unit": {str(c): tag_column(types[c % len(types)]) for c in range(columns)}},
    }
    return {"config": cfg, "vocab": vocab}


def transitions(rng, column):
    """Random scores with well-formed continuations (B- or I- to I- or E- of the same type) favoured."""
    size = len(column)
    scores = normal(rng, (size, size), 4)
    for i, previous in enumerate(column):
        for j, following in enumerate(column):
            if previous[:2] in ("B-", "I-") and following[:2] in ("I-", "E-") and previous[2:] == following[2:]:
                scores[i, j] += 1.5
    return scores


def ner_tensors(assets, rng, charlm_hidden=None, transformer_width=0):
    cfg = assets["config"]
    vocab = assets["vocab"]
    E, H = cfg["word_emb_dim"], cfg["hidden_dim"]
    ce, ch, cl = cfg["char_emb_dim"], cfg["char_hidden_dim"], cfg["char_num_layers"]
    tensors = {"word_emb.weight": normal(rng, (len(vocab["word"]["_unit2id"]), E), 1),
               "delta_emb.weight": normal(rng, (len(vocab["delta"]["_unit2id"]), E), 4),
               "taggerlstm_h_init": normal(rng, (2 * cfg["num_layers"], 1, H), 4),
               "taggerlstm_c_init": normal(rng, (2 * cfg["num_layers"], 1, H), 4)}
    D = E + (sum(charlm_hidden) if cfg.get("charlm") else 2 * ch) + transformer_width
    if not cfg.get("charlm"):
        tensors["charmodel.char_emb.weight"] = normal(rng, (len(vocab["char"]["_unit2id"]), ce), 1)
        tensors["charmodel.charlstm_h_init"] = normal(rng, (2 * cl, 1, ch), 4)
        tensors["charmodel.charlstm_c_init"] = normal(rng, (2 * cl, 1, ch), 4)
        for k in range(cl):
            width = ce if k == 0 else 2 * ch
            for suffix in ("", "_reverse"):
                tensors[f"charmodel.charlstm.lstm.weight_ih_l{k}{suffix}"] = normal(rng, (4 * ch, width), width)
                tensors[f"charmodel.charlstm.lstm.weight_hh_l{k}{suffix}"] = normal(rng, (4 * ch, ch), ch)
                tensors[f"charmodel.charlstm.lstm.bias_ih_l{k}{suffix}"] = normal(rng, (4 * ch,), 4)
                tensors[f"charmodel.charlstm.lstm.bias_hh_l{k}{suffix}"] = normal(rng, (4 * ch,), 4)
    for k in range(cfg["num_layers"]):
        width = D if k == 0 else 2 * H
        for suffix in ("", "_reverse"):
            tensors[f"taggerlstm.lstm.weight_ih_l{k}{suffix}"] = normal(rng, (4 * H, width), width)
            tensors[f"taggerlstm.lstm.weight_hh_l{k}{suffix}"] = normal(rng, (4 * H, H), H)
            tensors[f"taggerlstm.lstm.bias_ih_l{k}{suffix}"] = normal(rng, (4 * H,), 4)
            tensors[f"taggerlstm.lstm.bias_hh_l{k}{suffix}"] = normal(rng, (4 * H,), 4)
    if cfg.get("input_transform"):
        tensors["input_transform.weight"] = normal(rng, (D, D), D)
        tensors["input_transform.bias"] = normal(rng, (D,), 4)
    columns = vocab["tag"]["_id2unit"]
    previous = 0
    for c in sorted(columns, key=int):
        size = len(columns[c])
        width = 2 * H + (previous if cfg.get("connect_output_layers") and int(c) > 0 else 0)
        tensors[f"tag_clfs.{c}.weight"] = normal(rng, (size, width), width) * 4
        tensors[f"tag_clfs.{c}.bias"] = class_bias(rng, size, reserved_low=(), likely=(4,), boost=-0.5)  # "O" a little less likely
        tensors[f"crits.{c}._transitions"] = transitions(rng, columns[c])
        previous = size
    return tensors


def write_ner_model(directory, seed=0, vocabulary=None, columns=1, dtype="float32", sizes=SIZES, charlm=None,
                    transformer=None, edit_assets=None,
                    edit_tensors=None, processor="ner", assets_text=None, language="en", package="default", **config):
    assets = ner_assets(vocabulary, columns, sizes, **config)
    charlm_hidden, width, encoder_tensors, artifacts = add_encoders(assets, charlm, transformer)
    tensors = ner_tensors(assets, np.random.default_rng(seed), charlm_hidden, width)
    tensors.update(encoder_tensors)
    return finish(directory, processor, assets, tensors, seed=seed, dtype=dtype, edit_assets=edit_assets,
                  edit_tensors=edit_tensors, assets_text=assets_text, language=language, package=package,
                  artifacts=artifacts)
