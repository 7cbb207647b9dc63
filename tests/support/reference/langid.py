"""Eager PyTorch reference of language identification: reads a "langid" bundle and labels texts.

Written to be read, not to be fast: one id per character (unknown characters get the id of "UNK"), texts
grouped by their exact length, each group run as one batch through the embedding, the bidirectional LSTM
and the tag layer, scores summed over the whole text, an optional language subset as a mask of minus
infinity, and the arg-max tag. Weights of any floating type are widened to float32, as the engine does.

    model = LangID(bundle_dir)
    model.identify(text, subset=()) -> label
    model.identify_many([text, ...], subset=()) -> [label, ...]
"""
from __future__ import annotations

import collections

import torch
from torch import nn

from reference.bundle_reader import bidirectional_lstm, read_bundle


class LangID:
    def __init__(self, bundle_dir):
        _, assets, weights = read_bundle(bundle_dir)
        weights = {name: (w.float() if w.is_floating_point() else w) for name, w in weights.items()}
        config = assets["config"]
        self.char_to_idx = assets["char_to_idx"]
        self.unknown_id = self.char_to_idx["UNK"]
        self.padding_id = self.char_to_idx["<PAD>"]
        tags = assets["tag_to_idx"]
        self.labels = [None] * len(tags)
        for label, index in tags.items():
            self.labels[index] = label

        self.embedding = weights["char_embeds.weight"]
        self.lstm = bidirectional_lstm(weights, "lstm.", config["embedding_dim"], config["hidden_dim"],
                                       config["num_layers"])
        self.tag_weight = weights["hidden_to_tag.weight"]
        self.tag_bias = weights["hidden_to_tag.bias"]

    def character_ids(self, text: str) -> list[int]:
        if not text:
            raise ValueError("language identification requires non-empty text")
        return [self.char_to_idx.get(ch, self.unknown_id) for ch in text]

    def mask(self, subset) -> torch.Tensor:
        if not subset:
            return torch.zeros(len(self.labels))
        allowed = set(subset)
        if not allowed & set(self.labels):
            raise ValueError("LangID language subset contains no known language")
        return torch.tensor([0.0 if label in allowed else float("-inf") for label in self.labels])

    @torch.inference_mode()
    def scores(self, ids: list[list[int]]) -> torch.Tensor:
        """Summed tag scores [B, T] of B id sequences of one length."""
        x = nn.functional.embedding(torch.tensor(ids, dtype=torch.int64), self.embedding, padding_idx=None)
        out = self.lstm(x)[0]
        return nn.functional.linear(out, self.tag_weight, self.tag_bias).sum(dim=1)

    def identify_many(self, texts, subset=()) -> list[str]:
        if not texts:
            return []
        ids = [self.character_ids(text) for text in texts]
        mask = self.mask(subset)
        groups = collections.defaultdict(list)
        for position, sequence in enumerate(ids):
            groups[len(sequence)].append(position)
        labels = [None] * len(texts)
        for length in sorted(groups):
            positions = groups[length]
            best = (self.scores([ids[p] for p in positions]) + mask).argmax(dim=1)
            for position, tag in zip(positions, best.tolist()):
                labels[position] = self.labels[tag]
        return labels

    def identify(self, text: str, subset=()) -> str:
        return self.identify_many([text], subset)[0]
