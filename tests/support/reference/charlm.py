"""Eager PyTorch reference of the character language model: reads the same bundle and encodes words.

Written to be read, not to be fast: one sentence at a time through torch.nn.LSTM.

    model = CharLM(bundle_dir)                                  # a forward_charlm / backward_charlm bundle
    model = CharLM(bundle_dir, prefix="forward_charlm.", assets_key="forward_charlm")  # inside another bundle
    model = CharLM(bundle_dir, prefix="charmodel_forward.", assets_key=("charlm", "forward"))  # nested deeper
    model.encode(["word", ...]) -> tensor [words, hidden], float64 unless another dtype is asked for
"""
from __future__ import annotations

import json
import pathlib

import numpy as np
import torch
from torch import nn

DTYPES = {"float32": "<f4", "float64": "<f8"}


def read_bundle(bundle_dir: pathlib.Path, dtype=torch.float64):
    manifest = json.loads((bundle_dir / "manifest.json").read_text(encoding="utf-8"))
    assets = json.loads((bundle_dir / manifest["assets"]["path"]).read_text(encoding="utf-8"))
    raw = np.fromfile(bundle_dir / manifest["tensor_file"]["path"], dtype=np.uint8)
    weights = {}
    for entry in manifest["tensors"]:
        if entry["dtype"] not in DTYPES:
            continue
        data = raw[entry["offset"]:entry["offset"] + entry["nbytes"]].view(DTYPES[entry["dtype"]])
        weights[entry["name"]] = torch.from_numpy(data.reshape(entry["shape"]).copy()).to(dtype)
    return assets, weights


class CharLM:
    def __init__(self, bundle_dir, prefix: str = "", assets_key=None, dtype=torch.float64):
        assets, weights = read_bundle(pathlib.Path(bundle_dir), dtype)
        self.dtype = dtype
        # A key, a dotted path of keys ("charlm.forward") or a sequence of keys, for a model nested in
        # another bundle's assets.
        keys = [] if assets_key is None else assets_key.split(".") if isinstance(assets_key, str) else assets_key
        for key in keys:
            assets = assets[key]
        config = assets["config"]
        self.hidden = config["char_hidden_dim"]
        self.layers = config["char_num_layers"]
        self.forward = assets["is_forward_lm"]
        self.unit2id = assets["vocab"]["_unit2id"]
        self.unknown = self.unit2id.get("<UNK>", 1)
        self.embedding = weights[prefix + "char_emb.weight"]
        self.lstm = nn.LSTM(self.embedding.shape[1], self.hidden, self.layers, batch_first=True).to(dtype)
        state = {}
        for k in range(self.layers):
            for part in ("weight_ih", "weight_hh", "bias_ih", "bias_hh"):
                state[f"{part}_l{k}"] = weights[f"{prefix}charlstm.lstm.{part}_l{k}"]
        self.lstm.load_state_dict(state)
        self.h0 = weights[prefix + "charlstm_h_init"]
        self.c0 = weights[prefix + "charlstm_c_init"]

    def ids(self, words: list[str]) -> tuple[list[int], list[int]]:
        """The character ids of a sentence and the position of each word's space, in word order."""
        if not self.forward:
            words = [word[::-1] for word in reversed(words)]
        ids, rows = [self.unit2id["\n"]], []
        for word in words:
            ids.extend(self.unit2id.get(c, self.unknown) for c in word)
            ids.append(self.unit2id[" "])
            rows.append(len(ids) - 1)
        if not self.forward:
            rows.reverse()
        return ids, rows

    @torch.no_grad()
    def encode(self, words: list[str]) -> torch.Tensor:
        if not words:
            return torch.zeros(0, self.hidden, dtype=self.dtype)
        ids, rows = self.ids(words)
        embedded = self.embedding[torch.tensor(ids)].unsqueeze(0)
        output, _ = self.lstm(embedded, (self.h0, self.c0))
        return output[0, rows]
