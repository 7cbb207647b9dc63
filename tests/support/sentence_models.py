"""Writes sentiment and constituency bundles with random weights, for tests and benchmarks.

Sentiment
---------
``sentiment_options(**changes)`` gives the options of a working classifier (a dict; see SENTIMENT_DEFAULTS),
``sentiment_assets(options)`` and ``sentiment_tensors(options, seed)`` what a bundle holds, and
``write_sentiment(directory, options, seed, edit_assets=None, edit_tensors=None, processor="sentiment")``
writes it (the two edits change the assets dict and the tensor dict in place before writing, for bundles a
plan must refuse).

Constituency
------------
The same with ``constituency_options``, ``constituency_assets``, ``constituency_tensors`` and
``write_constituency``. ``prefer_transitions(options, tensors, order)`` makes the output layers score the
transitions in a fixed order whatever the state, so that the parser's legality rules alone shape the tree.

Both take optional encoders: ``charlm_forward`` / ``charlm_backward`` (the hidden size of a one-layer
character language model stored under "forward_charlm." / "backward_charlm." with its assets in
``assets.charlm``) and ``transformer`` (``transformer_option(package, vocabulary, hidden, max_length)``: a
compiled package kept as the bundle's artifact, described by ``assets.transformer``).

Vocabularies come from ``words`` (a list); the weights are scaled so that random inputs give varied classes
and trees.
"""
from __future__ import annotations

import copy
import importlib.util
import pathlib

import numpy as np

import bundles

SUPPORT = pathlib.Path(__file__).resolve().parent


def _charlm_fixtures():
    path = SUPPORT / "fixtures" / "charlm_fixtures.py"
    loader_spec = importlib.util.spec_from_file_location("charlm_fixtures", path)
    module = importlib.util.module_from_spec(loader_spec)
    loader_spec.loader.exec_module(module)
    return module


def transformer_option(package, vocabulary, hidden: int, max_length: int) -> dict:
    return {"package": pathlib.Path(package), "vocabulary": list(vocabulary), "hidden": hidden,
            "max_length": max_length}


def _encoder_parts(options, assets, tensors):
    """Adds the optional encoders' assets and tensors; returns the bundle's artifacts."""
    if options.get("charlm_forward") or options.get("charlm_backward"):
        charlm = _charlm_fixtures()
        assets["charlm"] = {}
        for direction, forward in (("forward", True), ("backward", False)):
            hidden = options.get(f"charlm_{direction}")
            if hidden:
                inner = charlm.charlm_assets(hidden, 1, forward)
                assets["charlm"][direction] = inner
                tensors.update(charlm.charlm_tensors(inner, f"{direction}_charlm."))
    transformer = options.get("transformer")
    if transformer is None:
        return None
    import transformer_packages

    assets["config"]["bert_model"] = "tiny-bert"
    assets["transformer"] = transformer_packages.transformer_assets(
        transformer_packages.ARTIFACT, transformer["hidden"], transformer["max_length"],
        transformer_packages.wordpiece_tokenizer(transformer["vocabulary"]))
    return transformer_packages.package_artifact(transformer["package"])


def _encoder_width(options) -> int:
    return (options.get("charlm_forward") or 0) + (options.get("charlm_backward") or 0)

WORDS = ("the a of to and in is that it for was on are with as his they be at one have this from or had by "
         "word but what some we can out other were all there when up use your how said an each she which do "
         "their time if will way about many then them write would like so these her long make thing see him "
         "two has look more day could go come did number sound no most people my over know water than call "
         "first who may down side been now find any new work part take get place made live where after back "
         "little only round man year came show every good me give our under name very through just form cats "
         "paris smith york don't can't mr. e-mail").split()


def vocabulary_words(extra: int = 0, seed: int = 0) -> list:
    """WORDS and `extra` made-up lower-case words, in a fixed order."""
    rng = np.random.default_rng(seed)
    letters = list("abcdefghijklmnopqrstuvwxyz")
    made = []
    while len(made) < extra:
        word = "".join(rng.choice(letters, size=int(rng.integers(3, 9))))
        if word not in WORDS and word not in made:
            made.append(word)
    return list(WORDS) + made


def _normal(rng, shape, scale):
    return (rng.standard_normal(shape) * scale).astype(np.float32)


def _lstm(rng, tensors, prefix, inputs, hidden, layers, bidirectional, scale=0.3, recurrent=None):
    """`recurrent` scales the hidden-to-hidden weights (default `scale`); below 1 the recurrence contracts,
    as in trained models, so that rounding differences fade instead of growing over long sequences."""
    recurrent = scale if recurrent is None else recurrent
    for layer in range(layers):
        for suffix in ("", "_reverse") if bidirectional else ("",):
            width = inputs if layer == 0 else hidden * (2 if bidirectional else 1)
            tensors[f"{prefix}weight_ih_l{layer}{suffix}"] = _normal(rng, (4 * hidden, width), scale / np.sqrt(width))
            tensors[f"{prefix}weight_hh_l{layer}{suffix}"] = _normal(rng, (4 * hidden, hidden),
                                                                     recurrent / np.sqrt(hidden))
            tensors[f"{prefix}bias_ih_l{layer}{suffix}"] = _normal(rng, (4 * hidden,), 0.1)
            tensors[f"{prefix}bias_hh_l{layer}{suffix}"] = _normal(rng, (4 * hidden,), 0.1)


# ---------------------------------------------------------------------------------------------- sentiment

SENTIMENT_DEFAULTS = dict(
    words=None,            # vocabulary besides <PAD> and <UNK>; None: vocabulary_words(200)
    vocab_keys={},         # extra pretrained entries {key: id} (ids may repeat existing ones)
    lower=False,           # assets.pretrain_vocab.lower; None leaves the key out
    emb_dim=100,
    method="NONE",         # extra_wordvec_method
    extra_words=None,      # assets.extra_vocab (a list, duplicates allowed) or None
    extra_dim=0,           # columns of the extra embedding (CONCAT); SUM uses emb_dim
    filter_sizes=(3, 4, 5, (2, 10)),
    channels=(100, 100, 100, 20),
    bilstm=False,
    bilstm_hidden_dim=0,
    maxpool_width=2,
    fc_shapes=(400, 100),
    num_classes=3,
    charlm_forward=None,   # hidden sizes of the optional character language models
    charlm_backward=None,
    charlm_projection=0,
    transformer=None,      # transformer_option(...)
    config={},             # further keys of assets.config, applied last (None is written as null, DELETE drops)
)


def sentiment_options(**changes):
    options = copy.deepcopy(SENTIMENT_DEFAULTS)
    options.update(changes)
    if options["words"] is None:
        options["words"] = vocabulary_words(200)
    return options


def sentiment_assets(options):
    unit2id = {"<PAD>": 0, "<UNK>": 1}
    for word in options["words"]:
        unit2id.setdefault(word, len(unit2id))
    unit2id.update(options["vocab_keys"])
    filters = [list(item) if isinstance(item, (tuple, list)) else item for item in options["filter_sizes"]]
    config = {
        "model_type": "CNN", "use_elmo": False, "use_peft": False, "extra_wordvec_max_norm": None,
        "extra_wordvec_method": options["method"], "bilstm": options["bilstm"],
        "bilstm_hidden_dim": options["bilstm_hidden_dim"], "maxpool_width": options["maxpool_width"],
        "num_classes": options["num_classes"], "charlm_projection": options["charlm_projection"],
        "has_charlm_forward": bool(options["charlm_forward"]), "has_charlm_backward": bool(options["charlm_backward"]),
        "bert_model": None, "filter_sizes": filters,
        "fc_shapes": list(options["fc_shapes"]),
    }
    config.update(options["config"])
    for key in [key for key, value in config.items() if value is bundles.DELETE]:
        del config[key]
    pretrain = {"_unit2id": unit2id}
    if options["lower"] is not None:
        pretrain["lower"] = options["lower"]
    assets = {"config": config, "labels": [f"label{k}" for k in range(options["num_classes"])],
              "pretrain_vocab": pretrain}
    if options["extra_words"] is not None:
        assets["extra_vocab"] = list(options["extra_words"])
    return assets


def _sentiment_input_width(options) -> int:
    width = options["emb_dim"] + (options["extra_dim"] if options["method"] == "CONCAT" else 0)
    for direction in ("forward", "backward"):
        hidden = options[f"charlm_{direction}"]
        if hidden:
            width += options["charlm_projection"] if options["charlm_projection"] > 0 else hidden
    if options["transformer"]:
        width += options["transformer"]["hidden"]
    return width


def sentiment_feature_width(options) -> int:
    return 2 * options["bilstm_hidden_dim"] if options["bilstm"] else _sentiment_input_width(options)


def sentiment_tensors(options, seed: int):
    rng = np.random.default_rng(seed)
    assets = sentiment_assets(options)
    e = options["emb_dim"]
    rows = len(assets["pretrain_vocab"]["_unit2id"])
    tensors = {"embedding.weight": _normal(rng, (rows, e), 1.0), "unk": _normal(rng, (e,), 1.0)}
    if options["method"] != "NONE":
        extra_rows = 0
        seen = set()
        for k, word in enumerate(options["extra_words"] or []):
            if word not in seen:
                seen.add(word)
                extra_rows = k + 1
        columns = e if options["method"] == "SUM" else options["extra_dim"]
        tensors["extra_embedding.weight"] = _normal(rng, (extra_rows, columns), 1.0)
    if options["charlm_projection"] > 0:
        for direction in ("forward", "backward"):
            hidden = options[f"charlm_{direction}"]
            if hidden:
                tensors[f"charmodel_{direction}_projection.weight"] = _normal(
                    rng, (options["charlm_projection"], hidden), 1.0 / np.sqrt(hidden))
                tensors[f"charmodel_{direction}_projection.bias"] = _normal(rng, (options["charlm_projection"],), 0.1)
    if options["bilstm"]:
        _lstm(rng, tensors, "bilstm.", _sentiment_input_width(options), options["bilstm_hidden_dim"], 2, True,
              scale=1.0)
    d = sentiment_feature_width(options)
    pooled = 0
    for i, (item, channels) in enumerate(zip(options["filter_sizes"], options["channels"])):
        height, width = (item, d) if not isinstance(item, (tuple, list)) else item
        tensors[f"conv_layers.{i}.weight"] = _normal(rng, (channels, 1, height, width), 1.0 / np.sqrt(height * width))
        tensors[f"conv_layers.{i}.bias"] = _normal(rng, (channels,), 0.1)
        rows_out = channels if not isinstance(item, (tuple, list)) else channels * (d // width)
        pooled += rows_out // options["maxpool_width"]
    inputs = pooled
    sizes = list(options["fc_shapes"]) + [options["num_classes"]]
    for j, outputs in enumerate(sizes):
        tensors[f"fc_layers.{j}.weight"] = _normal(rng, (outputs, inputs), 2.0 / np.sqrt(inputs))
        tensors[f"fc_layers.{j}.bias"] = _normal(rng, (outputs,), 0.1)
        inputs = outputs
    return tensors


def _write(directory, options, assets, tensors, seed, edit_assets, edit_tensors, processor, language, package):
    artifacts = _encoder_parts(options, assets, tensors)
    if edit_assets is not None:
        edit_assets(assets)
    if edit_tensors is not None:
        edit_tensors(tensors)
    return bundles.write_bundle(directory, processor=processor, language=language, package=package, assets=assets,
                                tensors=tensors, artifacts=artifacts, seed=seed)


def write_sentiment(directory, options, seed: int, edit_assets=None, edit_tensors=None, processor="sentiment",
                    language="en", package="default"):
    return _write(directory, options, sentiment_assets(options), sentiment_tensors(options, seed), seed, edit_assets,
                  edit_tensors, processor, language, package)


# ------------------------------------------------------------------------------------------- constituency

# A small in-order table: Shift, Close and Opens of common labels, one of them a two-label chain.
TRANSITIONS = [{"kind": "shift"}, {"kind": "close"}] + [
    {"kind": "open", "open_index": k, "labels": labels}
    for k, labels in enumerate([["NP"], ["VP"], ["S"], ["PP"], ["ROOT"], ["S", "VP"]])
]
UPOS = ["ADJ", "ADP", "ADV", "AUX", "CCONJ", "DET", "INTJ", "NOUN", "NUM", "PART", "PRON", "PROPN", "PUNCT",
        "SCONJ", "SYM", "VERB", "X"]

CONSTITUENCY_DEFAULTS = dict(
    words=None,             # pretrained vocabulary besides <PAD> and <UNK>; None: vocabulary_words(200)
    vocab_keys={},          # extra pretrained entries {key: id}
    lower=False,            # assets.pretrain_vocab.lower; None leaves the key out
    delta_words=None,       # assets.delta_words; None: the first 60 words
    tags=UPOS,              # assets.tags
    tag_source="upos",
    boundary="NONE",        # sentence_boundary_vectors
    emb_dim=100,
    delta_dim=32,
    tag_dim=20,             # tag_embedding_dim; 0: no tag embedding
    transition_dim=24,
    hidden=256,
    transition_hidden=128,
    layers=2,               # num_lstm_layers
    output_hidden=(256,),   # widths of the scorer's hidden layers; num_output_layers is one more
    transitions=TRANSITIONS,
    root_labels=("ROOT",),
    unary_limit=3,
    charlm_forward=None,    # hidden sizes of the optional character language models
    charlm_backward=None,
    transformer=None,       # transformer_option(...)
    config={},              # further keys of assets.config (None is written as null, DELETE drops)
)


def constituency_options(**changes):
    options = copy.deepcopy(CONSTITUENCY_DEFAULTS)
    options.update(changes)
    if options["words"] is None:
        options["words"] = vocabulary_words(200)
    if options["delta_words"] is None:
        options["delta_words"] = options["words"][:60]
    return options


def _list_rows(items, offset=2):
    rows, seen = offset, set()
    for k, item in enumerate(items):
        if item not in seen:
            seen.add(item)
            rows = k + offset + 1
    return rows


def constituency_assets(options):
    unit2id = {"<PAD>": 0, "<UNK>": 1}
    for word in options["words"]:
        unit2id.setdefault(word, len(unit2id))
    unit2id.update(options["vocab_keys"])
    config = {
        "transition_scheme": "IN_ORDER", "constituency_composition": "MAX", "transition_stack": "LSTM",
        "constituent_stack": "LSTM", "nonlinearity": "relu", "num_tree_lstm_layers": 1, "maxout_k": 0,
        "pattn_num_layers": 0, "use_rattn": False, "use_peft": False,
        "sentence_boundary_vectors": options["boundary"], "hidden_size": options["hidden"],
        "transition_hidden_size": options["transition_hidden"], "tag_embedding_dim": options["tag_dim"],
        "transition_embedding_dim": options["transition_dim"], "delta_embedding_dim": options["delta_dim"],
        "num_lstm_layers": options["layers"], "num_output_layers": len(options["output_hidden"]) + 1,
        "bert_model": None,
    }
    config.update(options["config"])
    for key in [key for key, value in config.items() if value is bundles.DELETE]:
        del config[key]
    pretrain = {"_unit2id": unit2id}
    if options["lower"] is not None:
        pretrain["lower"] = options["lower"]
    return {"config": config, "runtime_contract": {"tag_source": options["tag_source"]},
            "unary_limit": options["unary_limit"], "root_labels": list(options["root_labels"]),
            "transitions": copy.deepcopy(options["transitions"]), "delta_words": list(options["delta_words"]),
            "tags": list(options["tags"]), "pretrain_vocab": pretrain}


def constituency_tensors(options, seed: int):
    rng = np.random.default_rng(seed)
    assets = constituency_assets(options)
    h, ht, layers = options["hidden"], options["transition_hidden"], options["layers"]
    # Boundary vectors frame the embeddings and character features; transformer columns come after them.
    width = options["emb_dim"] + options["delta_dim"] + options["tag_dim"] + _encoder_width(options)
    lstm_inputs = width + (options["transformer"]["hidden"] if options["transformer"] else 0)
    opens = [t for t in options["transitions"] if t["kind"] == "open"]
    tensors = {
        "embedding.weight": _normal(rng, (len(assets["pretrain_vocab"]["_unit2id"]), options["emb_dim"]), 1.0),
        "delta_embedding.weight": _normal(rng, (_list_rows(options["delta_words"]), options["delta_dim"]), 1.0),
    }
    if options["tag_dim"] > 0:
        tensors["tag_embedding.weight"] = _normal(rng, (_list_rows(options["tags"]), options["tag_dim"]), 1.0)
    tensors["word_to_constituent.weight"] = _normal(rng, (h, 2 * h), 2.0 / np.sqrt(2 * h))
    tensors["word_to_constituent.bias"] = _normal(rng, (h,), 0.1)
    tensors["transition_embedding.weight"] = _normal(rng, (len(options["transitions"]), options["transition_dim"]), 1.0)
    tensors["dummy_embedding.weight"] = np.abs(_normal(rng, (max(1, len(opens)), h), 1.0))
    # Below a gain of one, so that long chains of constituents keep their vectors' size, as trained models do.
    tensors["reduce_linear.weight"] = _normal(rng, (h, h), 0.8 / np.sqrt(h))
    tensors["reduce_linear.bias"] = _normal(rng, (h,), 0.1)
    if options["boundary"] == "EVERYTHING":
        tensors["word_start_embedding"] = _normal(rng, (width,), 1.0)
        tensors["word_end_embedding"] = _normal(rng, (width,), 1.0)
        tensors["transition_stack.start_embedding"] = _normal(rng, (options["transition_dim"],), 1.0)
        tensors["constituent_stack.start_embedding"] = _normal(rng, (h,), 1.0)
    _lstm(rng, tensors, "word_lstm.", lstm_inputs, h, layers, True, scale=1.5, recurrent=0.5)
    _lstm(rng, tensors, "transition_stack.lstm.", options["transition_dim"], ht, layers, False, scale=1.5,
          recurrent=0.5)
    _lstm(rng, tensors, "constituent_stack.lstm.", h, h, layers, False, scale=1.5, recurrent=0.5)
    inputs = 2 * h + ht
    sizes = list(options["output_hidden"]) + [len(options["transitions"])]
    for k, outputs in enumerate(sizes):
        tensors[f"output_layers.{k}.weight"] = _normal(rng, (outputs, inputs), 3.0 / np.sqrt(inputs))
        tensors[f"output_layers.{k}.bias"] = _normal(rng, (outputs,), 0.1)
        inputs = outputs
    return tensors


def prefer_transitions(options, tensors, order):
    """Makes the scorer give transition order[0] the highest score, order[1] the next, and so on (transitions
    not named score lowest), whatever the parser's state."""
    last = len(options["output_hidden"])
    weight = tensors[f"output_layers.{last}.weight"]
    tensors[f"output_layers.{last}.weight"] = np.zeros_like(weight)
    scores = np.full(weight.shape[0], -100.0, np.float32)
    for rank, t in enumerate(order):
        scores[t] = float(len(order) - rank)
    tensors[f"output_layers.{last}.bias"] = scores


def write_constituency(directory, options, seed: int, edit_assets=None, edit_tensors=None, processor="constituency",
                       language="en", package="default"):
    return _write(directory, options, constituency_assets(options), constituency_tensors(options, seed), seed,
                  edit_assets, edit_tensors, processor, language, package)
