"""Eager PyTorch reference of morphological segmentation: reads a "morphseg" bundle and segments words.

Written to be read, not to be fast: each word is normalised (NFKC, case folding, NFC), its characters get
their source ids (1 for unknown ones), words of one length are run in batches of the configured size
through the embedding, the bidirectional LSTM from its learned initial states, the reduction, exact GELU
and the classifier; the arg-max action of each character is spelled out and the text is cut at " @@".

    model = MorphSeg(bundle_dir)
    model.segment(word) -> [morpheme, ...]
    model.segment_many([word, ...]) -> [[morpheme, ...], ...]
    model.network_passes  # batches run by the last segment_many
"""
from __future__ import annotations

import collections
import unicodedata

import torch
from torch import nn

from reference.bundle_reader import bidirectional_lstm, read_bundle

SEPARATOR = " @@"


def normalise(word: str) -> str:
    return unicodedata.normalize("NFC", unicodedata.normalize("NFKC", word).casefold())


def spell_out(actions: list[str], characters: str) -> str:
    """The text that one action per character spells out."""
    text = ""
    for action, character in zip(actions, characters, strict=True):
        if action == "DELETE":
            continue
        for part in action.split("+"):
            text += character if part == "COPY" else part
    return text


def split_morphemes(text: str) -> list[str]:
    return text.split(SEPARATOR)


class MorphSeg:
    def __init__(self, bundle_dir):
        _, assets, weights = read_bundle(bundle_dir)
        config = assets["config"]
        self.batch_size = config["batch_size"]
        self.source = {unit: index for index, unit in enumerate(assets["source_vocabulary"])}
        self.target = assets["target_vocabulary"]
        self.embedding = weights["embedding.weight"]
        self.h0, self.c0 = weights["encoder.h_0"], weights["encoder.c_0"]
        self.lstm = bidirectional_lstm(weights, "encoder.lstm.", config["embedding_size"], config["hidden_size"],
                                       config["num_layers"])
        self.reduce = (weights["encoder.reduce_dim.weight"], weights["encoder.reduce_dim.bias"])
        self.classifier = (weights["classifier.1.weight"], weights["classifier.1.bias"])
        self.network_passes = 0

    @torch.inference_mode()
    def actions(self, ids: list[list[int]]) -> list[list[int]]:
        """Arg-max action ids of B words of one length."""
        batch = len(ids)
        x = nn.functional.embedding(torch.tensor(ids, dtype=torch.int64), self.embedding)
        state = (self.h0.repeat(1, batch, 1), self.c0.repeat(1, batch, 1))
        out = self.lstm(x, state)[0]
        reduced = nn.functional.gelu(nn.functional.linear(out, *self.reduce), approximate="none")
        self.network_passes += 1
        return nn.functional.linear(reduced, *self.classifier).argmax(dim=2).tolist()

    def decode(self, action_ids: list[int], characters: str) -> list[str]:
        if any(a < 1 or a >= len(self.target) for a in action_ids):
            raise ValueError("MorphSeg classifier predicted a padding or out-of-range action")
        return split_morphemes(spell_out([self.target[a] for a in action_ids], characters))

    def segment_many(self, words) -> list[list[str]]:
        self.network_passes = 0
        normalised = [normalise(word) for word in words]
        groups = collections.defaultdict(list)
        for position, word in enumerate(normalised):
            if word:
                groups[len(word)].append(position)
        results = [[] for _ in words]
        for length in sorted(groups):
            positions = groups[length]
            for start in range(0, len(positions), self.batch_size):
                chunk = positions[start:start + self.batch_size]
                ids = [[self.source.get(ch, 1) for ch in normalised[p]] for p in chunk]
                for position, action_ids in zip(chunk, self.actions(ids)):
                    results[position] = self.decode(action_ids, normalised[position])
        return results

    def segment(self, word: str) -> list[str]:
        return self.segment_many([word])[0]
