"""Eager PyTorch reference of the named-entity tagger: reads an "ner" bundle and tags token lists.

Static plus delta word embeddings, a bidirectional character LSTM run token by token (its last states),
an optional input transformation, the tagger LSTM, the chain of tag classifiers, Viterbi decoding of the
CRF in 32-bit floats and the BIOES repair.

    model = NERTagger(bundle_dir)
    model.tag(tokens) -> [tag, ...]
"""
from __future__ import annotations

import numpy as np
import torch
import torch.nn.functional as F

from .tagger_common import load_bundle, lower, lstm_run, unit_id


def viterbi(emissions, transitions):
    """Best path with ties kept at the lowest tag, scores summed in float32."""
    e = emissions.float().numpy()
    a = transitions.float().numpy()
    n, tags = e.shape
    score = e[0].copy()
    back = []
    for i in range(1, n):
        step = score[:, None] + a  # [previous, next]; argmax keeps the first of equal maxima
        arg = step.argmax(0)
        score = e[i] + step[arg, np.arange(tags)]
        back.append(arg)
    path = [int(score.argmax())]
    for arg in reversed(back):
        path.append(int(arg[path[-1]]))
    return path[::-1]


def repair_bioes(tags):
    tags = list(tags)
    n = len(tags)
    for i in range(n):
        if len(tags[i].encode("utf-8")) < 2 or not tags[i].startswith("I-"):
            continue
        kind = tags[i][2:]
        if i == n - 1 or tags[i + 1] not in ("I-" + kind, "E-" + kind):
            tags[i] = "E-" + kind
        if i == 0 or tags[i - 1] not in ("B-" + kind, "I-" + kind):
            tags[i] = "B-" + kind
    for i in range(n):
        if tags[i].startswith("B-"):
            kind = tags[i][2:]
            if i == n - 1 or tags[i + 1] not in ("I-" + kind, "E-" + kind):
                tags[i] = "S-" + kind
        elif tags[i].startswith("E-"):
            kind = tags[i][2:]
            if i == 0 or tags[i - 1] not in ("B-" + kind, "I-" + kind):
                tags[i] = "S-" + kind
    return tags


class NERTagger:
    def __init__(self, bundle_dir, charlm=None, transformer=None):
        self.manifest, assets, self.w = load_bundle(bundle_dir)
        assert self.manifest["processor"] == "ner"
        config = assets["config"]

        def flag(key, default):
            value = config.get(key)
            return default if value is None else value

        self.char_layers = config["char_num_layers"]
        self.layers = config["num_layers"]
        self.predict = config.get("predict_tagset") or 0
        self.lowercase = flag("lowercase", True)
        self.char_lowercase = flag("char_lowercase", False)
        self.input_transform = flag("input_transform", False)
        self.connect = flag("connect_output_layers", False)
        self.charlm = flag("charlm", False)
        self.charlm_models = charlm
        self.transformer = transformer if config.get("bert_model") is not None else None
        vocab = assets["vocab"]
        self.word_vocab = vocab["word"]["_unit2id"]
        self.word_lower = vocab["word"].get("lower", False)
        self.delta_vocab = vocab["delta"]["_unit2id"]
        self.delta_lower = vocab["delta"].get("lower", False)
        self.char_vocab = vocab["char"]["_unit2id"]
        columns = vocab["tag"]["_id2unit"]
        self.columns = [columns[key] for key in sorted(columns, key=int)]

    def char_vector(self, token):
        text = lower(token) if self.char_lowercase else token
        if not text:
            raise ValueError("NER cannot encode an empty token")
        w = self.w
        ids = torch.tensor([[unit_id(self.char_vocab, ch) for ch in text]])
        e = F.embedding(ids, w["charmodel.char_emb.weight"])
        initial = (w["charmodel.charlstm_h_init"], w["charmodel.charlstm_c_init"])
        _, (h, _) = lstm_run(e, w, "charmodel.charlstm.lstm.", self.char_layers, True, initial)
        last = h[2 * (self.char_layers - 1):2 * self.char_layers]  # forward, backward of the last layer
        return last.transpose(0, 1).reshape(-1)

    def sentence_inputs(self, tokens):
        w = self.w
        word_ids, delta_ids = [], []
        for token in tokens:
            key = lower(token) if self.lowercase else token
            word_key = (lower(key) if self.word_lower else key).replace(" ", "\u00a0")
            delta_key = lower(key) if self.delta_lower else key
            word_id = unit_id(self.word_vocab, word_key)
            delta_id = unit_id(self.delta_vocab, delta_key)
            if delta_id == 1 and word_id != 1:
                delta_id = 0
            word_ids.append(word_id)
            delta_ids.append(delta_id)
        parts = [F.embedding(torch.tensor(word_ids), w["word_emb.weight"]) +
                 F.embedding(torch.tensor(delta_ids), w["delta_emb.weight"])]
        if self.transformer is not None:
            parts.append(self.transformer(tokens))
        if self.charlm:
            texts = [lower(t) for t in tokens] if self.char_lowercase else list(tokens)
            parts += [self.charlm_models[0](texts), self.charlm_models[1](texts)]
        else:
            parts.append(torch.stack([self.char_vector(t) for t in tokens]))
        x = torch.cat(parts, 1)
        if self.input_transform:
            x = F.linear(x, w["input_transform.weight"], w["input_transform.bias"])
        return x.unsqueeze(0)

    def scores(self, tokens):
        """Emissions of the decoded column, [n, tags]."""
        w = self.w
        with torch.no_grad():
            x = self.sentence_inputs(tokens)
            initial = (w["taggerlstm_h_init"], w["taggerlstm_c_init"])
            h, _ = lstm_run(x, w, "taggerlstm.lstm.", self.layers, True, initial)
            h = h[0]
            previous = None
            for c in range(self.predict + 1):
                inputs = torch.cat([h, previous], 1) if self.connect and c > 0 else h
                previous = F.linear(inputs, w[f"tag_clfs.{c}.weight"], w[f"tag_clfs.{c}.bias"])
            return previous

    def tag(self, tokens):
        if not tokens:
            return []
        emissions = self.scores(tokens)
        path = viterbi(emissions, self.w[f"crits.{self.predict}._transitions"])
        column = self.columns[self.predict]
        tags = []
        for k in path:
            k = max(k, 4)
            if k >= len(column):
                raise ValueError("NER CRF produced an invalid tag id")
            tags.append(column[k])
        return repair_bioes(tags)
