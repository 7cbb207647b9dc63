"""The optional encoders of tagger and parser bundles: two character language models and a transformer.

``charlm_parts(forward_hidden, backward_hidden, backward_reads_forward=False, backward_layers=2, emb_dim=None,
characters=None, contractive=False)`` -> (assets.charlm object, tensors under "charmodel_forward." and
"charmodel_backward.", the two hidden sizes summed); ``transformer_parts(cache_dir, max_length)`` ->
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


# The seed of the language model pair that the tagger and parser fixtures both carry.
SHARED_CHARLM_SEED = 31


def charlm_parts(forward_hidden: int = 16, backward_hidden: int = 12, backward_reads_forward: bool = False,
                 backward_layers: int = 2, emb_dim: int | None = None, characters=None, contractive: bool = False,
                 seed: int | None = None):
    """`backward_reads_forward` puts a forward model into the backward slot. The other options make models of
    a trained one's shape: `emb_dim` (default 6) character embeddings over `characters` (default the fixture
    characters), and with `contractive` recurrent weights of scale 1/sqrt(hidden), under which rounding
    differences fade instead of growing as a random recurrence of that width makes them. With `seed` the
    weights are drawn at once from it, so that every bundle given the parts carries the same two models (as
    a language's tagger and parser share one pretrained pair); without it each bundle draws its own."""
    charlm = _charlm_fixtures()  # a fresh copy of the module: its settings below change no other caller's
    if emb_dim is not None:
        charlm.EMB_DIM = emb_dim
    if characters is not None:
        charlm.CHARACTERS = sorted(set(characters) - {"\n", " "})
    forward = charlm.charlm_assets(forward_hidden, 1, True)
    backward = charlm.charlm_assets(backward_hidden, backward_layers, backward_reads_forward)
    tensors = {**charlm.charlm_tensors(forward, "charmodel_forward."), **charlm.charlm_tensors(backward, "charmodel_backward.")}
    if contractive:
        for name, tensor in tensors.items():
            if ".weight_hh_l" in name:
                tensors[name] = charlm.bundles.random_tensor(tensor.shape, "float32", tensor.shape[1] ** -0.5)
    if seed is not None:
        tensors = charlm.bundles.draw_tensors(tensors, seed)
    return {"forward": forward, "backward": backward}, tensors, forward_hidden + backward_hidden


def transformer_parts(cache_dir, max_length: int = 32):
    package, bert = tp.tiny_bert(cache_dir)
    assets = tp.transformer_assets(tp.ARTIFACT, tp.TINY_BERT.hidden_size, max_length, tp.wordpiece_tokenizer(tp.TINY_VOCAB))
    return assets, tp.package_artifact(package), bert
