"""Writes language identification ("langid") and morphological segmentation ("morphseg") bundles.

Random weights at any size, for comparisons with the eager references and for benchmarks:

    write_langid(directory, characters, labels, embedding_dim=.., hidden_dim=.., num_layers=.., seed=..,
                 dtype="float32", extra_tensors=None, edit_assets=None, edit_tensors=None, processor="langid",
                 language="multilingual", package="default")
    write_morphseg(directory, characters, actions, embedding_size=.., hidden_size=.., batch_size=.., seed=..,
                   edit_assets=None, edit_tensors=None, processor="morphseg", language="en", package="default")

`dtype` stores every model tensor as float32, float64, float16 or bfloat16; `extra_tensors` adds unused
tensors ({name: array}); the edit hooks change the assets dict or the tensor dict in place before writing,
for bundles a plan must refuse. Crafted weights whose answers are known:

    write_majority_langid(directory, labels_by_character)  # the label of the most frequent character wins
    write_action_morphseg(directory, actions, action_of, unknown_action)  # each character gets its action

Both crafted models pass a one-hot code of the character through the LSTM: the input gate and output gate
are held open, the forget gate shut and the cell input saturated, so a direction's state at a position is
tanh(1) times the one-hot code of that position's character, whatever came before.
"""
from __future__ import annotations

import numpy as np

import bundles

GATES = 4  # input, forget, cell, output: the row blocks of LibTorch's LSTM weights
OPEN, SATURATE = 30.0, 10.0


def _normal(rng: np.random.Generator, shape, scale: float) -> np.ndarray:
    return (rng.standard_normal(shape) * scale).astype(np.float32)


def _lstm_tensors(rng, prefix: str, input_size: int, hidden: int, layers: int) -> dict:
    """Strong input weights and weak biases, so that the states follow the characters."""
    tensors = {}
    scale = 1.0 / np.sqrt(hidden)
    for layer in range(layers):
        inputs = input_size if layer == 0 else 2 * hidden
        for suffix in ("", "_reverse"):
            tensors[f"{prefix}weight_ih_l{layer}{suffix}"] = _normal(rng, (GATES * hidden, inputs), 3.0 / np.sqrt(inputs))
            tensors[f"{prefix}weight_hh_l{layer}{suffix}"] = _normal(rng, (GATES * hidden, hidden), scale)
            tensors[f"{prefix}bias_ih_l{layer}{suffix}"] = _normal(rng, (GATES * hidden,), 0.1 * scale)
            tensors[f"{prefix}bias_hh_l{layer}{suffix}"] = _normal(rng, (GATES * hidden,), 0.1 * scale)
    return tensors


def _pass_through_lstm(prefix: str, input_size: int, hidden: int, layers: int) -> dict:
    """Forward direction copies the one-hot code of input columns 0..hidden-1; the reverse one stays zero."""
    tensors = {}
    for layer in range(layers):
        inputs = input_size if layer == 0 else 2 * hidden
        for suffix in ("", "_reverse"):
            weight_ih = np.zeros((GATES * hidden, inputs), np.float32)
            bias = np.zeros(GATES * hidden, np.float32)
            if suffix == "":
                # Layer 0 sees the one-hot embedding; later layers see tanh(1) times it.
                gain = SATURATE if layer == 0 else SATURATE / np.tanh(1.0)
                weight_ih[2 * hidden:3 * hidden, :hidden] = gain * np.eye(hidden, dtype=np.float32)
                bias[:hidden] = OPEN
                bias[hidden:2 * hidden] = -OPEN
                bias[3 * hidden:] = OPEN
            tensors[f"{prefix}weight_ih_l{layer}{suffix}"] = weight_ih
            tensors[f"{prefix}weight_hh_l{layer}{suffix}"] = np.zeros((GATES * hidden, hidden), np.float32)
            tensors[f"{prefix}bias_ih_l{layer}{suffix}"] = bias
            tensors[f"{prefix}bias_hh_l{layer}{suffix}"] = np.zeros(GATES * hidden, np.float32)
    return tensors


def _cast(tensors: dict, dtype: str) -> dict:
    if dtype == "float32":
        return tensors
    if dtype == "bfloat16":
        import torch

        return {name: torch.from_numpy(value).to(torch.bfloat16) for name, value in tensors.items()}
    return {name: value.astype({"float64": np.float64, "float16": np.float16}[dtype]) for name, value in tensors.items()}


def _write(directory, processor, assets, tensors, seed, edit_assets, edit_tensors, language="en",
           package="default"):
    if edit_assets is not None:
        edit_assets(assets)
    if edit_tensors is not None:
        edit_tensors(tensors)
    return bundles.write_bundle(directory, processor=processor, language=language, package=package,
                                assets=assets, tensors=tensors, seed=seed)


# ---- language identification

def langid_assets(characters, labels, embedding_dim: int, hidden_dim: int, num_layers: int) -> dict:
    char_to_idx = {"<PAD>": 0, "UNK": 1}
    for ch in characters:
        char_to_idx.setdefault(ch, len(char_to_idx))
    return {"config": {"num_layers": num_layers, "embedding_dim": embedding_dim, "hidden_dim": hidden_dim,
                       "dropout": 0.0},
            "char_to_idx": char_to_idx,
            "tag_to_idx": {label: index for index, label in enumerate(labels)}}


def write_langid(directory, characters, labels, *, embedding_dim: int, hidden_dim: int, num_layers: int,
                 seed: int, dtype: str = "float32", extra_tensors=None, edit_assets=None, edit_tensors=None,
                 processor: str = "langid", language: str = "multilingual", package: str = "default"):
    assets = langid_assets(characters, labels, embedding_dim, hidden_dim, num_layers)
    rng = np.random.default_rng(seed)
    tensors = {"char_embeds.weight": _normal(rng, (len(assets["char_to_idx"]), embedding_dim), 1.0)}
    tensors.update(_lstm_tensors(rng, "lstm.", embedding_dim, hidden_dim, num_layers))
    tag_weight = _normal(rng, (len(labels), 2 * hidden_dim), 1.0 / np.sqrt(2 * hidden_dim))
    tensors["hidden_to_tag.weight"] = tag_weight - tag_weight.mean(axis=0, keepdims=True)
    tensors["hidden_to_tag.bias"] = _normal(rng, (len(labels),), 0.1)
    tensors = _cast(tensors, dtype)
    tensors.update(extra_tensors or {})
    return _write(directory, processor, assets, tensors, seed, edit_assets, edit_tensors, language, package)


def write_majority_langid(directory, labels_by_character: dict):
    """Character i of the mapping is one-hot column i; tag j scores the characters labelled j."""
    characters = list(labels_by_character)
    labels = list(dict.fromkeys(labels_by_character.values()))
    width = len(characters)
    assets = langid_assets(characters, labels, width, width, 1)
    embeddings = np.zeros((len(assets["char_to_idx"]), width), np.float32)
    for column, ch in enumerate(characters):
        embeddings[assets["char_to_idx"][ch], column] = 1.0
    tensors = {"char_embeds.weight": embeddings}
    tensors.update(_pass_through_lstm("lstm.", width, width, 1))
    tag_weight = np.zeros((len(labels), 2 * width), np.float32)
    for column, ch in enumerate(characters):
        tag_weight[labels.index(labels_by_character[ch]), column] = 1.0
    tensors["hidden_to_tag.weight"] = tag_weight
    tensors["hidden_to_tag.bias"] = np.zeros(len(labels), np.float32)
    return _write(directory, "langid", assets, tensors, 0, None, None, "multilingual")


# ---- morphological segmentation

def morphseg_assets(characters, actions, embedding_size: int, hidden_size: int, batch_size: int) -> dict:
    return {"config": {"embedding_size": embedding_size, "hidden_size": hidden_size, "num_layers": 2,
                       "batch_size": batch_size, "tau": 1, "use_crf": False, "use_features": False},
            "source_vocabulary": ["<PAD>", "<UNK>"] + list(characters),
            "target_vocabulary": ["<PAD>", "<UNK>"] + list(actions)}


def _morphseg_heads(tensors: dict, reduce_weight, reduce_bias, classifier_weight, classifier_bias) -> dict:
    tensors["encoder.reduce_dim.weight"] = reduce_weight
    tensors["encoder.reduce_dim.bias"] = reduce_bias
    tensors["classifier.1.weight"] = classifier_weight
    tensors["classifier.1.bias"] = classifier_bias
    return tensors


def write_morphseg(directory, characters, actions, *, embedding_size: int, hidden_size: int, batch_size: int,
                   seed: int, edit_assets=None, edit_tensors=None, processor: str = "morphseg",
                   language: str = "en", package: str = "default"):
    assets = morphseg_assets(characters, actions, embedding_size, hidden_size, batch_size)
    sources, targets = len(assets["source_vocabulary"]), len(assets["target_vocabulary"])
    e, h = embedding_size, hidden_size
    rng = np.random.default_rng(seed)
    tensors = {"embedding.weight": _normal(rng, (sources, e), 1.0),
               "encoder.h_0": _normal(rng, (4, 1, h), 0.3), "encoder.c_0": _normal(rng, (4, 1, h), 0.3)}
    tensors["embedding.weight"][0] = 0.0
    tensors.update(_lstm_tensors(rng, "encoder.lstm.", e, h, 2))
    classifier_bias = _normal(rng, (targets,), 0.5)
    classifier_bias[0] = -100.0  # a trained model never predicts padding
    # Rows of zero sum, so that the positive mean of GELU's output favours no action.
    classifier = _normal(rng, (targets, h), 3.0 / np.sqrt(h))
    classifier -= classifier.mean(axis=1, keepdims=True)
    _morphseg_heads(tensors, _normal(rng, (h, 2 * h), 1.0 / np.sqrt(h)), _normal(rng, (h,), 0.1), classifier,
                    classifier_bias)
    return _write(directory, processor, assets, tensors, seed, edit_assets, edit_tensors, language, package)


def write_action_morphseg(directory, actions, action_of: dict, unknown_action: int, batch_size: int = 2):
    """`action_of` maps characters to target ids (0 is the padding entry, 1 "<UNK>", 2 the first of
    `actions`); characters outside it get `unknown_action`."""
    characters = list(action_of)
    assets = morphseg_assets(characters, actions, 0, 0, batch_size)
    width = len(assets["source_vocabulary"])  # one-hot over every source id, "<UNK>" included
    assets["config"].update(embedding_size=width, hidden_size=width)
    targets = len(assets["target_vocabulary"])
    tensors = {"embedding.weight": np.eye(width, dtype=np.float32),
               "encoder.h_0": np.zeros((4, 1, width), np.float32), "encoder.c_0": np.zeros((4, 1, width), np.float32)}
    tensors["embedding.weight"][0, 0] = 0.0
    tensors.update(_pass_through_lstm("encoder.lstm.", width, width, 2))
    reduce_weight = np.zeros((width, 2 * width), np.float32)
    reduce_weight[:, :width] = 5.0 * np.eye(width, dtype=np.float32)
    classifier = np.zeros((targets, width), np.float32)
    classifier[unknown_action, 1] = 1.0
    for ch, action in action_of.items():
        classifier[action, assets["source_vocabulary"].index(ch)] = 1.0
    _morphseg_heads(tensors, reduce_weight, np.zeros(width, np.float32), classifier, np.zeros(targets, np.float32))
    return _write(directory, "morphseg", assets, tensors, 0, None, None)
