"""A model directory holding one tokenize bundle with random weights, for tests,
benchmarks and the demo, made with the bundle writer and the tokenizer fixture's
model maker.

``write_tokenize_model_dir(model_dir, language="en", seed=1)`` writes
``<model_dir>/1.14.0/<language>/index.json`` listing the bundle as tokenize package
"random", and returns ``model_dir``. The weights are random: the model splits text
into sentences and tokens at places no trained model would pick.
"""
from __future__ import annotations

import pathlib
import sys

SUPPORT = pathlib.Path(__file__).resolve().parent
RESOURCES_VERSION = "1.14.0"
PACKAGE = "random"

if str(SUPPORT) not in sys.path:
    sys.path.insert(0, str(SUPPORT))

import bundles  # noqa: E402
import model_writers  # noqa: E402


def write_tokenize_model_dir(model_dir, language: str = "en", seed: int = 1) -> pathlib.Path:
    model_dir = pathlib.Path(model_dir)
    name = f"tokenize_{PACKAGE}"
    model_writers.write_model_bundle("tokenize", bundles.bundle_dir(model_dir, RESOURCES_VERSION, language, name),
                                     language=language, package=PACKAGE, seed=seed)
    bundles.write_index(model_dir, RESOURCES_VERSION, language, [("tokenize", PACKAGE, name)])
    return model_dir
