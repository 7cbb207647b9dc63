"""Reads a model bundle the way the references need it: the manifest, the parsed assets and every tensor as
a torch tensor (a copy, in the bundle's dtype)."""
from __future__ import annotations

import json
import pathlib

import numpy as np
import torch

_NUMPY = {"float32": "<f4", "float64": "<f8", "float16": "<f2", "int64": "<i8", "int32": "<i4", "int16": "<i2",
          "int8": "i1", "uint8": "u1", "bool": "?"}


def read_bundle(bundle_dir):
    """(manifest, assets, {name: tensor}) of a bundle directory."""
    bundle_dir = pathlib.Path(bundle_dir)
    manifest = json.loads((bundle_dir / "manifest.json").read_text(encoding="utf-8"))
    assets = json.loads((bundle_dir / manifest["assets"]["path"]).read_text(encoding="utf-8"))
    raw = np.fromfile(bundle_dir / manifest["tensor_file"]["path"], dtype=np.uint8)
    weights = {}
    for entry in manifest["tensors"]:
        data = raw[entry["offset"]:entry["offset"] + entry["nbytes"]]
        if entry["dtype"] == "bfloat16":
            tensor = torch.from_numpy(data.view("<i2").copy()).view(torch.bfloat16)
        else:
            tensor = torch.from_numpy(data.view(_NUMPY[entry["dtype"]]).copy())
        weights[entry["name"]] = tensor.reshape(entry["shape"])
    return manifest, assets, weights
