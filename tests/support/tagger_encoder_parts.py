"""The optional encoders of tagger and parser bundles: two character language models and a transformer.

``charlm_parts(forward_hidden, backward_hidden, backward_reads_forward=False)`` -> (assets.charlm object, tensors under "charmodel_forward."
and "charmodel_backward.", the two hidden sizes summed); ``transformer_parts(cache_dir, max_length)`` ->
(assets.transformer object, the bundle's artifacts, the eager twin of the compiled tiny BERT). The bundle
writers take them as ``charlm=`` and ``transformer=``.
"""
from __future__ import annotations

import importlib.util
import pathlib

import transformer_packages as tp

SUPPORT = pathlib.Path(__file__).resolve().parent


def _charlm_fixtures():
    loader_spec = importlib.util.spec_from_file_location("charlm_fixtures", SUPPORT / "fixtures" / "charlm_fixtures.py")
    module = importlib.util.module_from_spec(loader_spec)
    loader_spec.loader.exec_module(module)
    return module


def charlm_parts(forward_hidden: int = 16, backward_hidden: int = 12, backward_reads_forward: bool = False):
    """`backward_reads_forward` puts a forward model into the backward slot."""
    charlm = _charlm_fixtures()
    forward = charlm.charlm_assets(forward_hidden, 1, True)
    backward = charlm.charlm_assets(backward_hidden, 2, backward_reads_forward)
    tensors = {**charlm.charlm_tensors(forward, "charmodel_forward."), **charlm.charlm_tensors(backward, "charmodel_backward.")}
    return {"forward": forward, "backward": backward}, tensors, forward_hidden + backward_hidden


def transformer_parts(cache_dir, max_length: int = 32):
    package, bert = tp.tiny_bert(cache_dir)
    assets = tp.transformer_assets(tp.ARTIFACT, tp.TINY_BERT.hidden_size, max_length, tp.wordpiece_tokenizer(tp.TINY_VOCAB))
    return assets, tp.package_artifact(package), bert
