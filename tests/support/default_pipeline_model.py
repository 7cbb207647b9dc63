"""A model directory for the default pipeline "tokenize,mwt,pos,lemma,depparse", every bundle with random
weights, for tests, benchmarks and the demo.

``write_default_model_dir(model_dir, language="en", seed=9, vocabulary=None, charlm=None)`` writes the
tokenize, mwt and lemma bundles of tests/support/seq2seq_models.py and a pos and a depparse bundle at
realistic sizes (word embedding 75, pretrained vectors 100-d, character LSTM 100, hidden 200 and 400, two
layers, biaffine 400/100), all of package "random", with ``<model_dir>/1.14.0/<language>/index.json``
listing the five; it returns ``model_dir``. ``vocabulary`` (tests/support/tagger_vocab.py) defaults to the
built-in one. ``charlm`` (the parts of tagger_encoder_parts.charlm_parts) gives the tagger and the parser
forward and backward character language models in place of their character LSTMs. The annotations are
well formed (tags from the tag sets, single-rooted trees) but linguistically meaningless.
"""
from __future__ import annotations

import pathlib
import sys

SUPPORT = pathlib.Path(__file__).resolve().parent
if str(SUPPORT) not in sys.path:
    sys.path.insert(0, str(SUPPORT))

import bundles  # noqa: E402
import seq2seq_models  # noqa: E402
import tokenize_model  # noqa: E402
from depparse_model import write_depparse_model  # noqa: E402
from pos_model import write_pos_model  # noqa: E402

PACKAGE = "random"
PROCESSORS = ("tokenize", "mwt", "pos", "lemma", "depparse")


def write_default_model_dir(model_dir, language: str = "en", seed: int = 9, vocabulary=None,
                            charlm=None) -> pathlib.Path:
    model_dir = pathlib.Path(model_dir)
    seq2seq_models.write_seq2seq_model_dir(model_dir, language, seed)
    version = tokenize_model.RESOURCES_VERSION
    write_pos_model(bundles.bundle_dir(model_dir, version, language, "pos_random"), seed=seed + 3,
                    vocabulary=vocabulary, language=language, package=PACKAGE, charlm=charlm)
    write_depparse_model(bundles.bundle_dir(model_dir, version, language, "depparse_random"), seed=seed + 4,
                         vocabulary=vocabulary, language=language, package=PACKAGE, charlm=charlm)
    bundles.write_index(model_dir, version, language, [(name, PACKAGE, f"{name}_{PACKAGE}") for name in PROCESSORS])
    return model_dir
