"""One writer of a small working bundle per processor, for model directories of tests, benchmarks and
the demo.

``WRITERS[processor](directory, language=..., package=..., seed=...)`` writes a loadable bundle of that
processor with random weights into ``directory``; ``write_model_bundle(processor, directory, ...)`` calls
it. A model kind adds its writer here when its stage can load, so that every model directory the tests
build (tests/support/fixtures/pipeline_fixtures.py) holds bundles its stages accept.
"""
from __future__ import annotations

import importlib.util
import pathlib
import sys

SUPPORT = pathlib.Path(__file__).resolve().parent
if str(SUPPORT) not in sys.path:
    sys.path.insert(0, str(SUPPORT))


def _fixture_module(name: str):
    path = SUPPORT / "fixtures" / f"{name}.py"
    loader_spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(loader_spec)
    loader_spec.loader.exec_module(module)
    return module


def _tokenize(directory, *, language: str, package: str, seed: int) -> None:
    fixtures = _fixture_module("tokenizer_fixtures")
    fixtures.write_model(pathlib.Path(directory), fixtures.MODELS["mwt_dict"], seed, language=language,
                         package=package)


def _mwt(directory, *, language: str, package: str, seed: int) -> None:
    import seq2seq_models

    seq2seq_models.write_mwt_bundle(directory, seed=seed, emb_dim=16, hidden_dim=16, ensemble_dict=True,
                                    expansion_dict=seq2seq_models.EN_EXPANSIONS, language=language,
                                    package=package)


def _lemma(directory, *, language: str, package: str, seed: int) -> None:
    import seq2seq_models

    # Without part-of-speech input, so that the stage requires only "tokenize".
    seq2seq_models.write_lemma_bundle(directory, seed=seed, emb_dim=16, hidden_dim=16, edit=True, copy=True,
                                      ensemble_dict=True, pos_dict={"*": {"is": "be"}}, language=language,
                                      package=package)


def _langid(directory, *, language: str, package: str, seed: int) -> None:
    import charlevel_bundles

    charlevel_bundles.write_langid(directory, "".join(chr(c) for c in range(0x20, 0x7F)), ["en", "fr", "de"],
                                   embedding_dim=8, hidden_dim=8, num_layers=1, seed=seed, language=language,
                                   package=package)


def _morphseg(directory, *, language: str, package: str, seed: int) -> None:
    import charlevel_bundles

    charlevel_bundles.write_morphseg(directory, "abcdefghijklmnopqrstuvwxyz", ["COPY", "DELETE", "COPY+ @@"],
                                     embedding_size=8, hidden_size=8, batch_size=16, seed=seed,
                                     language=language, package=package)


def _pos(directory, *, language: str, package: str, seed: int) -> None:
    from pos_model import SMALL, write_pos_model

    write_pos_model(directory, seed=seed, sizes=SMALL, language=language, package=package)


def _depparse(directory, *, language: str, package: str, seed: int) -> None:
    from depparse_model import SMALL, write_depparse_model

    write_depparse_model(directory, seed=seed, sizes=SMALL, language=language, package=package)


def _ner(directory, *, language: str, package: str, seed: int) -> None:
    from ner_model import SMALL, write_ner_model

    write_ner_model(directory, seed=seed, sizes=SMALL, language=language, package=package)


def _sentiment(directory, *, language: str, package: str, seed: int) -> None:
    import sentence_models

    options = sentence_models.sentiment_options(words=sentence_models.vocabulary_words(0), emb_dim=16,
                                                filter_sizes=(2, 3), channels=(8, 8), fc_shapes=(8,))
    sentence_models.write_sentiment(directory, options, seed, language=language, package=package)


def _constituency(directory, *, language: str, package: str, seed: int) -> None:
    import sentence_models

    options = sentence_models.constituency_options(words=sentence_models.vocabulary_words(0), emb_dim=8,
                                                   delta_dim=4, tag_dim=4, transition_dim=4, hidden=16,
                                                   transition_hidden=8, layers=1, output_hidden=(16,))
    sentence_models.write_constituency(directory, options, seed, language=language, package=package)


def _coref(directory, *, language: str, package: str, seed: int) -> None:
    import coref_model

    # The tiny BERT's package comes from the fixture tree's package cache, so it is compiled at most once.
    coref_model.write_tiny_coref(directory, seed=seed, language=language, package=package)


WRITERS = {
    "langid": _langid,
    "tokenize": _tokenize,
    "mwt": _mwt,
    "pos": _pos,
    "lemma": _lemma,
    "depparse": _depparse,
    "ner": _ner,
    "coref": _coref,
    "morphseg": _morphseg,
    "sentiment": _sentiment,
    "constituency": _constituency,
}


def write_model_bundle(processor: str, directory, language: str = "en", package: str = "default",
                       seed: int = 1) -> None:
    WRITERS[processor](directory, language=language, package=package, seed=seed)
