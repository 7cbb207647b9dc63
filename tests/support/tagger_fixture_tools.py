"""Helpers the tagger and parser fixture modules share: small edits of assets and tensors for refusal
tables, and writing one refusal bundle.

``set_at(path, value)`` and ``resize(name, rows_delta, columns_delta, depth_delta)`` make edits; ``rename_key(path, old,
new)`` moves an object member. ``write_error_bundle(directory, writer, seed, sizes, change)`` writes a small
working model with one change whose "config" keys (None deletes) and asset edits apply after the tensors
were made, so that a broken value never reaches the tensor shapes.
"""
from __future__ import annotations

import numpy as np


def set_at(path, value):
    def edit(assets):
        node = assets
        for key in path[:-1]:
            node = node[key]
        node[path[-1]] = value
    return edit


def rename_key(path, old, new):
    def edit(assets):
        node = assets
        for key in path:
            node = node[key]
        node[new] = node.pop(old)
    return edit


def resize(name, rows_delta=0, columns_delta=0, depth_delta=0):
    def edit(tensors):
        shape = list(tensors[name].shape)
        for axis, delta in enumerate((rows_delta, columns_delta, depth_delta)):
            if delta:
                shape[axis] += delta
        tensors[name] = np.zeros(shape, np.float32)
    return edit


def write_error_bundle(directory, writer, seed, sizes, change):
    change = dict(change)
    change.pop("break_tensor_file", None)
    config = change.pop("config", {})
    edit = change.pop("edit_assets", None)

    def edit_assets(assets):
        for key, value in config.items():
            if value is None:
                assets["config"].pop(key, None)
            else:
                assets["config"][key] = value
        if edit is not None:
            edit(assets)

    return writer(directory, seed=seed, sizes=sizes, edit_assets=edit_assets, **change)
