"""Reads a converted model bundle for the eager references: the manifest, the assets object and every tensor
as a torch tensor of its stored dtype (copied out of the file, so nothing keeps the file open).

    manifest, assets, weights = read_bundle(bundle_dir)
    lstm = bidirectional_lstm(weights, "lstm.", input_size, hidden_size, num_layers)
"""
from __future__ import annotations

import json
import pathlib

import numpy as np
import torch

# Bundle dtype name to the little-endian numpy dtype its bytes are read with; bfloat16 is read as int16 bits.
_NUMPY = {"bool": "?", "int8": "i1", "uint8": "u1", "int16": "<i2", "int32": "<i4", "int64": "<i8",
          "float16": "<f2", "bfloat16": "<i2", "float32": "<f4", "float64": "<f8"}


def read_bundle(bundle_dir):
    bundle_dir = pathlib.Path(bundle_dir)
    manifest = json.loads((bundle_dir / "manifest.json").read_text(encoding="utf-8"))
    assets = json.loads((bundle_dir / manifest["assets"]["path"]).read_text(encoding="utf-8"))
    raw = np.fromfile(bundle_dir / manifest["tensor_file"]["path"], dtype=np.uint8)
    weights = {}
    for entry in manifest["tensors"]:
        data = raw[entry["offset"]:entry["offset"] + entry["nbytes"]].view(_NUMPY[entry["dtype"]])
        tensor = torch.from_numpy(data.reshape(entry["shape"]).copy())
        if entry["dtype"] == "bfloat16":
            tensor = tensor.view(torch.bfloat16)
        weights[entry["name"]] = tensor
    return manifest, assets, weights


def bidirectional_lstm(weights, prefix: str, input_size: int, hidden_size: int, num_layers: int):
    """A batch-first bidirectional LSTM in evaluation mode holding the bundle's weights under `prefix`."""
    lstm = torch.nn.LSTM(input_size, hidden_size, num_layers=num_layers, bidirectional=True, batch_first=True)
    with torch.no_grad():
        for name, parameter in lstm.named_parameters():
            parameter.copy_(weights[prefix + name])
    return lstm.eval()
