"""Writes "pos" bundles with random weights.

``pos_assets(vocabulary, composite=False, **config)`` and ``pos_tensors(assets, rng, dtype)`` give the two
halves; ``write_pos_model(directory, seed=0, vocabulary=None, composite=False, dtype="float32",
edit_assets=None, edit_tensors=None, processor="pos", **config)`` writes a bundle. ``SIZES`` are the
realistic dimensions; ``SMALL`` keeps error bundles quick. Reserved classes (<PAD>, <UNK>, <ROOT>) get a low
bias so that predictions look like tags; the empty value (id 2) stays likely for features.
"""
from __future__ import annotations

import copy

import numpy as np

import bundles
import tagger_vocab

SIZES = dict(word_emb_dim=75, transformed_dim=125, char_emb_dim=100, char_hidden_dim=100, hidden_dim=200,
             num_layers=2, tag_emb_dim=50, deep_biaff_hidden_dim=400, composite_deep_biaff_hidden_dim=100,
             pretrain_dim=100)
SMALL = dict(word_emb_dim=6, transformed_dim=5, char_emb_dim=4, char_hidden_dim=5, hidden_dim=6, num_layers=2,
             tag_emb_dim=3, deep_biaff_hidden_dim=7, composite_deep_biaff_hidden_dim=4, pretrain_dim=4)
COMPOSITE_XPOS = [["N", "V", "A", "P", "X"], ["sg", "pl", "du"], ["1", "2", "3", "nom", "acc"]]


def unit2id(units):
    table = {unit: i for i, unit in enumerate(tagger_vocab.RESERVED)}
    for unit in units:
        table.setdefault(unit, len(table))
    return table


def pos_assets(vocabulary=None, composite=False, sizes=SIZES, feats=None, **config):
    vocabulary = vocabulary or tagger_vocab.builtin()
    feats = tagger_vocab.FEATS if feats is None else feats
    cfg = {key: sizes[key] for key in ("word_emb_dim", "transformed_dim", "char_emb_dim", "char_hidden_dim",
                                       "hidden_dim", "num_layers", "tag_emb_dim", "deep_biaff_hidden_dim",
                                       "composite_deep_biaff_hidden_dim")}
    cfg.update(char=True, pretrain=True, char_bidirectional=False, share_hid=False, char_num_layers=1,
               char_rec_dropout=0.0, rec_dropout=0.0, charlm=False, batch_size=250, batch_maximum_tokens=5000)
    cfg.update(config)
    vocab = {
        "_key2class": {"word": "WordVocab", "char": "CharVocab", "upos": "WordVocab",
                       "xpos": "XPOSVocab" if composite else "WordVocab", "feats": "FeatureVocab"},
        "word": {"_unit2id": unit2id(vocabulary.words), "lower": False},
        "char": {"_unit2id": unit2id(vocabulary.characters)},
        "upos": {"_id2unit": tagger_vocab.RESERVED + tagger_vocab.UPOS},
        "feats": {"keyed": True, "sep": "|",
                  "_id2unit": {name: tagger_vocab.RESERVED[:3] + values for name, values in feats.items()}},
    }
    if composite:
        vocab["xpos"] = {"keyed": False, "sep": "-", "_id2unit": {
            str(k): tagger_vocab.RESERVED[:3] + values for k, values in enumerate(COMPOSITE_XPOS)}}
    else:
        vocab["xpos"] = {"_id2unit": tagger_vocab.RESERVED + tagger_vocab.XPOS, "ignore": ["_"]}
    return {"config": cfg, "vocab": vocab, "pretrain_vocab": {"_unit2id": unit2id(vocabulary.pretrained)}}


def normal(rng, shape, fan_in):
    return (rng.standard_normal(shape) / np.sqrt(max(fan_in, 1))).astype(np.float32)


def lstm_tensors(tensors, rng, prefix, inputs, hidden, directions):
    for suffix in ("", "_reverse")[:directions]:
        tensors[f"{prefix}weight_ih_l0{suffix}"] = normal(rng, (4 * hidden, inputs), inputs)
        tensors[f"{prefix}weight_hh_l0{suffix}"] = normal(rng, (4 * hidden, hidden), hidden)
        tensors[f"{prefix}bias_ih_l0{suffix}"] = normal(rng, (4 * hidden,), 4)
        tensors[f"{prefix}bias_hh_l0{suffix}"] = normal(rng, (4 * hidden,), 4)


def class_bias(rng, count, reserved_low=(0, 1, 3), likely=(), boost=3.0):
    bias = (rng.standard_normal(count) * 0.5).astype(np.float32)
    for i in reserved_low:
        if i < count:
            bias[i] = -20.0
    for i in likely:
        if i < count:
            bias[i] += boost
    return bias


def char_model_tensors(tensors, rng, assets, sizes):
    """The one-layer character LSTM with attention that the tagger and the parser share."""
    cfg = assets["config"]
    e, h = cfg["char_emb_dim"], cfg["char_hidden_dim"]
    tensors["charmodel.char_emb.weight"] = normal(rng, (len(assets["vocab"]["char"]["_unit2id"]), e), 1)
    tensors["charmodel.char_attn.weight"] = normal(rng, (1, h), h)
    tensors["charmodel.charlstm_h_init"] = normal(rng, (1, 1, h), 4)
    tensors["charmodel.charlstm_c_init"] = normal(rng, (1, 1, h), 4)
    lstm_tensors(tensors, rng, "charmodel.charlstm.lstm.", e, h, 1)
    tensors["trans_char.weight"] = normal(rng, (cfg["transformed_dim"], h), h)


def highway_stack(tensors, rng, lstm_prefix, highway_prefix, gate_prefix, state_prefix, inputs, hidden, layers):
    tensors[f"{state_prefix}_h_init"] = normal(rng, (2 * layers, 1, hidden), 4)
    tensors[f"{state_prefix}_c_init"] = normal(rng, (2 * layers, 1, hidden), 4)
    for i in range(layers):
        width = inputs if i == 0 else 2 * hidden
        lstm_tensors(tensors, rng, f"{lstm_prefix}.{i}.lstm.", width, hidden, 2)
        tensors[f"{highway_prefix}.{i}.weight"] = normal(rng, (2 * hidden, width), width)
        tensors[f"{highway_prefix}.{i}.bias"] = normal(rng, (2 * hidden,), 4)
        tensors[f"{gate_prefix}.{i}.weight"] = normal(rng, (2 * hidden, width), width)
        tensors[f"{gate_prefix}.{i}.bias"] = normal(rng, (2 * hidden,), 4)


def pos_tensors(assets, rng, sizes=SIZES, charlm_hidden=None, transformer_width=0):
    cfg = assets["config"]
    vocab = assets["vocab"]
    H, T = cfg["hidden_dim"], cfg["tag_emb_dim"]
    xd, fd = cfg["deep_biaff_hidden_dim"], cfg["composite_deep_biaff_hidden_dim"]
    tensors = {}
    tensors["word_emb.weight"] = normal(rng, (len(vocab["word"]["_unit2id"]), cfg["word_emb_dim"]), 1)
    tensors["pretrained_emb.weight"] = normal(rng, (len(assets["pretrain_vocab"]["_unit2id"]), sizes["pretrain_dim"]),
                                              1)
    tensors["trans_pretrained.weight"] = normal(rng, (cfg["transformed_dim"], sizes["pretrain_dim"]),
                                                sizes["pretrain_dim"])
    if not cfg.get("charlm"):
        char_model_tensors(tensors, rng, assets, sizes)
        characters = cfg["transformed_dim"]
    elif (cfg.get("charlm_transform_dim") or 0) > 0:
        size = cfg["charlm_transform_dim"]
        tensors["charmodel_forward_transform.weight"] = normal(rng, (size, charlm_hidden[0]), charlm_hidden[0])
        tensors["charmodel_backward_transform.weight"] = normal(rng, (size, charlm_hidden[1]), charlm_hidden[1])
        characters = 2 * size
    else:
        characters = sum(charlm_hidden)
    D = cfg["word_emb_dim"] + cfg["transformed_dim"] + characters + transformer_width
    highway_stack(tensors, rng, "taggerlstm.lstm", "taggerlstm.highway", "taggerlstm.gate", "taggerlstm", D, H,
                  cfg["num_layers"])
    upos = len(vocab["upos"]["_id2unit"])
    tensors["upos_hid.weight"] = normal(rng, (xd, 2 * H), 2 * H)
    tensors["upos_hid.bias"] = np.zeros(xd, np.float32)
    tensors["upos_clf.weight"] = normal(rng, (upos, xd), xd) * 3
    tensors["upos_clf.bias"] = class_bias(rng, upos, (0, 1, 2, 3))
    tensors["upos_emb.weight"] = normal(rng, (upos, T), 1)
    tensors["xpos_hid.weight"] = normal(rng, (xd, 2 * H), 2 * H)
    tensors["xpos_hid.bias"] = np.zeros(xd, np.float32)
    tensors["ufeats_hid.weight"] = normal(rng, (fd, 2 * H), 2 * H)
    tensors["ufeats_hid.bias"] = np.zeros(fd, np.float32)

    def bilinear(prefix, classes, hidden, likely=(), boost=3.0):
        tensors[prefix + ".weight"] = normal(rng, (classes, hidden + 1, T + 1), hidden) * 3
        tensors[prefix + ".bias"] = class_bias(rng, classes, likely=likely, boost=boost)

    if assets["vocab"]["_key2class"]["xpos"] == "XPOSVocab":
        components = vocab["xpos"]["_id2unit"]
        for k in sorted(components, key=int):
            bilinear(f"xpos_clf.{k}.W_bilin", len(components[k]), xd, likely=(2,))
    else:
        bilinear("xpos_clf.W_bilin", len(vocab["xpos"]["_id2unit"]), xd)
    for f, name in enumerate(sorted(vocab["feats"]["_id2unit"], key=lambda n: n.encode("utf-8"))):
        bilinear(f"ufeats_clf.{f}.W_bilin", len(vocab["feats"]["_id2unit"][name]), fd, likely=(2,), boost=6.0)
    return tensors


def add_encoders(assets, charlm=None, transformer=None):
    """Puts the optional encoders into the assets (charlm: the parts of tagger_encoder_parts.charlm_parts,
    transformer: those of transformer_parts) and gives (character-LM hidden sizes (forward, backward) or
    None, transformer width, tensors to add, artifacts)."""
    hidden, width, tensors, artifacts = None, 0, {}, None
    if charlm is not None:
        charlm_assets, charlm_tensors, _ = charlm
        assets["config"]["charlm"] = True
        assets["charlm"] = charlm_assets
        hidden = (charlm_assets["forward"]["config"]["char_hidden_dim"],
                  charlm_assets["backward"]["config"]["char_hidden_dim"])
        tensors.update(charlm_tensors)
    if transformer is not None:
        transformer_assets, artifacts, _ = transformer
        assets["config"]["bert_model"] = "tiny-bert"
        assets["transformer"] = transformer_assets
        width = transformer_assets["hidden_size"]
    return hidden, width, tensors, artifacts


def finish(directory, processor, assets, tensors, *, seed, dtype="float32", edit_assets=None, edit_tensors=None,
           assets_text=None, language="en", package="default", artifacts=None):
    """Applies the edits (assets after the tensors were made) and writes the bundle."""
    if edit_assets is not None:
        assets = copy.deepcopy(assets)
        edit_assets(assets)
    if edit_tensors is not None:
        edit_tensors(tensors)
    return bundles.write_bundle(directory, processor=processor, assets=assets if assets_text is None else assets_text,
                                tensors=cast(tensors, dtype), seed=seed, language=language, package=package,
                                artifacts=artifacts)


def cast(tensors, dtype):
    if dtype == "float32":
        return tensors
    import torch
    target = {"float64": torch.float64, "float16": torch.float16, "bfloat16": torch.bfloat16}[dtype]
    return {name: torch.from_numpy(np.ascontiguousarray(value)).to(target) for name, value in tensors.items()}


def write_pos_model(directory, seed=0, vocabulary=None, composite=False, dtype="float32", sizes=SIZES, charlm=None,
                    transformer=None,
                    edit_assets=None, edit_tensors=None, processor="pos", assets_text=None, language="en", package="default", feats=None, **config):
    assets = pos_assets(vocabulary, composite, sizes, feats, **config)
    charlm_hidden, width, encoder_tensors, artifacts = add_encoders(assets, charlm, transformer)
    tensors = pos_tensors(assets, np.random.default_rng(seed), sizes, charlm_hidden, width)
    tensors.update(encoder_tensors)
    return finish(directory, processor, assets, tensors, seed=seed, dtype=dtype, edit_assets=edit_assets,
                  edit_tensors=edit_tensors, assets_text=assets_text, language=language, package=package,
                  artifacts=artifacts)
