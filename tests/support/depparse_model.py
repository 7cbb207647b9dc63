"""Writes "depparse" bundles with random weights.

``depparse_assets(vocabulary, composite=False, **config)`` and ``depparse_tensors(assets, rng)`` give the two
halves; ``write_depparse_model(directory, seed=0, vocabulary=None, composite=False, dtype="float32",
edit_assets=None, edit_tensors=None, processor="depparse", **config)`` writes a bundle. The relation biases
favour subjects and objects so that head-constraint repairs happen on random weights.
``words(rng, sentence)`` makes parser input records (text, lemma, tags, features) for a word list.
"""
from __future__ import annotations

import random

import numpy as np

import tagger_vocab
from pos_model import COMPOSITE_XPOS, add_encoders, char_model_tensors, finish, highway_stack, normal, unit2id

SIZES = dict(word_emb_dim=75, tag_emb_dim=50, transformed_dim=125, char_emb_dim=100, char_hidden_dim=100,
             hidden_dim=400, num_layers=2, deep_biaff_hidden_dim=400, deprel_hidden_dim=100, pretrain_dim=100)
SMALL = dict(word_emb_dim=6, tag_emb_dim=3, transformed_dim=5, char_emb_dim=4, char_hidden_dim=5, hidden_dim=6,
             num_layers=2, deep_biaff_hidden_dim=7, deprel_hidden_dim=4, pretrain_dim=4)


def depparse_assets(vocabulary=None, composite=False, sizes=SIZES, feats=None, **config):
    vocabulary = vocabulary or tagger_vocab.builtin()
    feats = tagger_vocab.FEATS if feats is None else feats
    cfg = {key: sizes[key] for key in ("word_emb_dim", "tag_emb_dim", "transformed_dim", "char_emb_dim",
                                       "char_hidden_dim", "hidden_dim", "num_layers", "deep_biaff_hidden_dim")}
    cfg.update(char=True, pretrain=True, char_bidirectional=False, use_arc_embedding=False, reversed=False,
               use_upos=True, use_xpos=True, use_ufeats=True, char_num_layers=1, char_rec_dropout=0.0,
               rec_dropout=0.0, linearization=True, distance=True, charlm=False, batch_size=5000)
    cfg.update(config)
    vocab = {
        "_key2class": {"word": "WordVocab", "lemma": "WordVocab", "char": "CharVocab", "upos": "WordVocab",
                       "xpos": "XPOSVocab" if composite else "WordVocab", "feats": "FeatureVocab",
                       "deprel": "WordVocab"},
        "word": {"_unit2id": unit2id(vocabulary.words), "lower": False},
        "lemma": {"_unit2id": unit2id(vocabulary.lemmas + ["_"]), "lower": True},
        "char": {"_unit2id": unit2id(vocabulary.characters)},
        "upos": {"_unit2id": unit2id(tagger_vocab.UPOS + ["_"])},
        "deprel": {"_id2unit": tagger_vocab.RESERVED + tagger_vocab.DEPRELS},
        "feats": {"keyed": True, "sep": "|", "_id2unit": {name: tagger_vocab.RESERVED[:3] + values
                                                          for name, values in feats.items()}},
    }
    if composite:
        vocab["xpos"] = {"keyed": False, "sep": "-", "_unit2id": {
            str(k): unit2id(values) for k, values in enumerate(COMPOSITE_XPOS)}}
    else:
        vocab["xpos"] = {"_unit2id": unit2id(tagger_vocab.XPOS + ["_"]), "ignore": ["_"]}
    return {"config": cfg, "vocab": vocab, "pretrain_vocab": {"_unit2id": unit2id(vocabulary.pretrained)},
            "runtime_contract": {"depparse_ufeats_input": "duplicated_pos_emb"}}


def favour(count, favoured, boost):
    bias = np.zeros(count, np.float32)
    bias[favoured] = boost
    return bias


def depparse_tensors(assets, rng, sizes=SIZES, charlm_hidden=None, transformer_width=0):
    cfg = assets["config"]
    vocab = assets["vocab"]
    E, T, P, H = cfg["word_emb_dim"], cfg["tag_emb_dim"], cfg["transformed_dim"], cfg["hidden_dim"]
    tensors = {
        "word_emb.weight": normal(rng, (len(vocab["word"]["_unit2id"]), E), 1),
        "lemma_emb.weight": normal(rng, (len(vocab["lemma"]["_unit2id"]), E), 1),
        "upos_emb.weight": normal(rng, (len(vocab["upos"]["_unit2id"]), T), 1),
        "pretrained_emb.weight": normal(rng, (len(assets["pretrain_vocab"]["_unit2id"]), sizes["pretrain_dim"]), 1),
        "trans_pretrained.weight": normal(rng, (P, sizes["pretrain_dim"]), sizes["pretrain_dim"]),
    }
    if vocab["_key2class"]["xpos"] == "XPOSVocab":
        components = vocab["xpos"]["_unit2id"]
        for k in sorted(components, key=int):
            tensors[f"xpos_emb.{k}.weight"] = normal(rng, (len(components[k]), T), 1)
    else:
        tensors["xpos_emb.weight"] = normal(rng, (len(vocab["xpos"]["_unit2id"]), T), 1)
    for k, name in enumerate(vocab["feats"]["_id2unit"]):
        tensors[f"ufeats_emb.{k}.weight"] = normal(rng, (len(vocab["feats"]["_id2unit"][name]), T), 1)
    if not cfg.get("charlm"):
        char_model_tensors(tensors, rng, assets, sizes)
    D = P + 2 * E + 2 * T + (sum(charlm_hidden) if cfg.get("charlm") else P) + transformer_width
    highway_stack(tensors, rng, "parserlstm.lstm", "parserlstm.highway", "parserlstm.gate", "parserlstm", D, H,
                  cfg["num_layers"])
    relations = len(vocab["deprel"]["_id2unit"]) - 4
    favoured = [tagger_vocab.DEPRELS.index(name) for name in ("nsubj", "obj", "csubj:pass", "nsubj:outer")]

    def deep_biaffine(prefix, hidden, outputs, scale, bias):
        tensors[prefix + ".W1.weight"] = normal(rng, (hidden, 2 * H), 2 * H)
        tensors[prefix + ".W1.bias"] = np.zeros(hidden, np.float32)
        tensors[prefix + ".W2.weight"] = normal(rng, (hidden, 2 * H), 2 * H)
        tensors[prefix + ".W2.bias"] = np.zeros(hidden, np.float32)
        weight = normal(rng, (hidden + 1, hidden + 1, outputs), hidden) * scale
        weight[-1, -1, :] = 0.0  # no score that ignores both words, so that every class depends on them
        tensors[prefix + ".scorer.W_bilin.weight"] = weight
        tensors[prefix + ".scorer.W_bilin.bias"] = bias

    deep_biaffine("unlabeled", cfg["deep_biaff_hidden_dim"], 1, 1.0, np.zeros(1, np.float32))
    deep_biaffine("deprel", sizes["deprel_hidden_dim"], relations, 2.0,
                  favour(relations, favoured, 2.0))
    if cfg.get("linearization"):
        deep_biaffine("linearization", cfg["deep_biaff_hidden_dim"], 1, 1.0, np.zeros(1, np.float32))
    if cfg.get("distance"):
        deep_biaffine("distance", cfg["deep_biaff_hidden_dim"], 1, 1.0, np.zeros(1, np.float32))
    return tensors


def write_depparse_model(directory, seed=0, vocabulary=None, composite=False, dtype="float32", sizes=SIZES,
                         charlm=None, transformer=None,
                         edit_assets=None, edit_tensors=None, processor="depparse", assets_text=None, language="en", package="default", feats=None,
                         **config):
    assets = depparse_assets(vocabulary, composite, sizes, feats, **config)
    charlm_hidden, width, encoder_tensors, artifacts = add_encoders(assets, charlm, transformer)
    tensors = depparse_tensors(assets, np.random.default_rng(seed), sizes, charlm_hidden, width)
    tensors.update(encoder_tensors)
    return finish(directory, processor, assets, tensors, seed=seed, dtype=dtype, edit_assets=edit_assets,
                  edit_tensors=edit_tensors, assets_text=assets_text, language=language, package=package,
                  artifacts=artifacts)


def words(rng: random.Random, sentence, composite=False):
    """Parser input records for a word list: tags and lemmas drawn at random, some left out."""
    out = []
    for i, text in enumerate(sentence):
        record = {"text": text, "lemma": text.lower() if rng.random() > 0.1 else None,
                  "upos": rng.choice(tagger_vocab.UPOS) if rng.random() > 0.05 else None,
                  "xpos": None, "feats": None}
        if composite:
            parts = [rng.choice(values) for values in COMPOSITE_XPOS[: rng.randint(0, 4)]]
            record["xpos"] = "-".join(parts) if parts else "_"
        else:
            record["xpos"] = rng.choice(tagger_vocab.XPOS + ["_", "ZZZ"])
        if record["upos"] is None and rng.random() < 0.5:
            record["xpos"] = record["xpos"] or "NN"
        if rng.random() < 0.5:
            record["feats"] = "Number=Sing"
        out.append(record)
    return out
