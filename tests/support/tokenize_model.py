"""A model directory holding one tokenize bundle with random weights, for tests,
benchmarks and the demo, made with the bundle writer and the tokenizer fixture's
model maker.

``write_tokenize_model_dir(model_dir, language="en", seed=1)`` writes
``<model_dir>/1.14.0/<language>/index.json`` listing the bundle as tokenize package
"random", and returns ``model_dir``. The weights are random: the model splits text
into sentences and tokens at places no trained model would pick.
"""
from __future__ import annotations

import importlib.util
import pathlib
import sys

SUPPORT = pathlib.Path(__file__).resolve().parent
RESOURCES_VERSION = "1.14.0"
PACKAGE = "random"

if str(SUPPORT) not in sys.path:
    sys.path.insert(0, str(SUPPORT))

import bundles  # noqa: E402


def _tokenizer_fixtures():
    path = SUPPORT / "fixtures" / "tokenizer_fixtures.py"
    loader_spec = importlib.util.spec_from_file_location("tokenizer_fixtures", path)
    module = importlib.util.module_from_spec(loader_spec)
    loader_spec.loader.exec_module(module)
    return module


def write_tokenize_model_dir(model_dir, language: str = "en", seed: int = 1) -> pathlib.Path:
    fixtures = _tokenizer_fixtures()
    model_dir = pathlib.Path(model_dir)
    name = f"tokenize_{PACKAGE}"
    fixtures.write_model(bundles.bundle_dir(model_dir, RESOURCES_VERSION, language, name),
                         fixtures.MODELS["mwt_dict"], seed, language=language)
    bundles.write_index(model_dir, RESOURCES_VERSION, language, [("tokenize", PACKAGE, name)])
    return model_dir
