"""Eager PyTorch reference of the sentiment classifier: reads a "sentiment" bundle and classifies sentences.

Written to be read, not to be fast: the word lookup, the padded batch, the convolutions as 2-D convolutions
with max pooling, the fully connected layers, and the longest-first word-budget batching.

    model = Sentiment(bundle_dir)
    model.batch_logits([[word, ...], ...]) -> tensor [B, num_classes]   # one batch, in the given order
    model.classify_many(sentences, budget=5000) -> [class, ...]          # input order
    model.classify(words) -> class

Character language model and transformer features come from the encoders passed in (objects with
`encode(words) -> tensor [n, hidden]` and `hidden`, the transformer `hidden_size`), which the caller builds
from the same bundle.
"""
from __future__ import annotations

import torch
import torch.nn.functional as F

from reference.bundle_reader import read_bundle

NBSP = "\u00a0"


class Sentiment:
    def __init__(self, bundle_dir, forward_charlm=None, backward_charlm=None, transformer=None):
        _, assets, self.weights = read_bundle(bundle_dir)
        config = assets["config"]
        self.config = config
        self.method = config["extra_wordvec_method"]
        self.bilstm = bool(config.get("bilstm"))
        self.bilstm_hidden = config.get("bilstm_hidden_dim") or 0
        self.maxpool_width = config["maxpool_width"]
        self.num_classes = config["num_classes"]
        self.projection = config.get("charlm_projection") or 0
        self.forward_charlm = forward_charlm if config.get("has_charlm_forward") else None
        self.backward_charlm = backward_charlm if config.get("has_charlm_backward") else None
        self.transformer = transformer if config.get("bert_model") is not None else None
        # (height, width or None); a batch is padded so that every filter has at least one position.
        self.filters = []
        self.min_length = 0
        for item in config["filter_sizes"]:
            if isinstance(item, int):
                self.filters.append((item, None))
                self.min_length = max(self.min_length, item)
            else:
                height, width = item
                self.filters.append((height, width))
                self.min_length = max(self.min_length, height, width)
        self.fc_count = len(config["fc_shapes"]) + 1
        self.vocab = assets["pretrain_vocab"]["_unit2id"]
        self.lower = bool(assets["pretrain_vocab"].get("lower", False))
        self.extra_vocab = {}
        for k, word in enumerate(assets.get("extra_vocab") or []):
            self.extra_vocab.setdefault(word, k)

    # ---- words

    def _form(self, word: str) -> str:
        return (word.lower() if self.lower else word).replace(" ", NBSP)

    def word_id(self, word: str) -> int:
        keys = [self._form(word)]
        if len(word.encode("utf-8")) >= 2 and word.endswith("'"):
            keys.append(self._form(word[:-1]))
        keys.append(self._form(word.lower()))
        for key in keys:
            if key in self.vocab:
                return self.vocab[key]
        return 1

    # ---- network

    def _padded(self, sentences, length, encode, width):
        out = torch.zeros(len(sentences), length, width, dtype=self.weights["embedding.weight"].dtype)
        for i, words in enumerate(sentences):
            if words:
                out[i, :len(words)] = encode(words)
        return out

    def _charlm_features(self, sentences, length, model, name):
        def encode(words):
            h = model.encode(words).to(self.weights["embedding.weight"].dtype)
            if self.projection > 0:
                h = F.linear(h, self.weights[name + ".weight"], self.weights[name + ".bias"])
            return h

        width = self.projection if self.projection > 0 else model.hidden
        return self._padded(sentences, length, encode, width)

    @torch.inference_mode()
    def batch_logits(self, sentences) -> torch.Tensor:
        w = self.weights
        length = max([self.min_length] + [len(words) for words in sentences])
        ids = torch.zeros(len(sentences), length, dtype=torch.int64)
        unknown = torch.zeros(len(sentences), length, 1, dtype=torch.bool)
        extra_ids = torch.zeros(len(sentences), length, dtype=torch.int64)
        for i, words in enumerate(sentences):
            for p, word in enumerate(words):
                ids[i, p] = self.word_id(word)
                unknown[i, p, 0] = ids[i, p] == 1
                extra_ids[i, p] = self.extra_vocab.get(word, 1)

        x = F.embedding(ids, w["embedding.weight"])
        x = torch.where(unknown, w["unk"].reshape(1, 1, -1), x)
        pieces = []
        if self.method == "SUM":
            x = x + F.embedding(extra_ids, w["extra_embedding.weight"])
            pieces.append(x)
        elif self.method == "CONCAT":
            pieces += [x, F.embedding(extra_ids, w["extra_embedding.weight"])]
        else:
            pieces.append(x)
        if self.forward_charlm is not None:
            pieces.append(self._charlm_features(sentences, length, self.forward_charlm,
                                                "charmodel_forward_projection"))
        if self.backward_charlm is not None:
            pieces.append(self._charlm_features(sentences, length, self.backward_charlm,
                                                "charmodel_backward_projection"))
        if self.transformer is not None:
            pieces.append(self._padded(sentences, length, self.transformer.encode, self.transformer.hidden_size))
        x = torch.cat(pieces, dim=2)

        if self.bilstm:
            flat = []
            for layer in range(2):
                for suffix in ("", "_reverse"):
                    flat += [w[f"bilstm.{name}_l{layer}{suffix}"]
                             for name in ("weight_ih", "weight_hh", "bias_ih", "bias_hh")]
            state = torch.zeros(4, len(sentences), self.bilstm_hidden, dtype=x.dtype)
            x = torch.lstm(x, (state, state), flat, True, 2, 0.2, False, True, True)[0]

        x = x.unsqueeze(1)  # [B, 1, L, D]
        features = x.shape[3]
        pooled = []
        for i, (height, width) in enumerate(self.filters):
            stride = features if width is None else width
            y = F.conv2d(x, w[f"conv_layers.{i}.weight"], w[f"conv_layers.{i}.bias"], stride=(1, stride))
            if width is None:
                y = y.squeeze(3)
            else:
                y = y.transpose(2, 3).flatten(1, 2)
            y = F.relu(y)
            y = F.max_pool2d(y, (self.maxpool_width, y.shape[2]))
            pooled.append(y.squeeze(2))
        x = torch.cat(pooled, dim=1)
        for j in range(self.fc_count):
            x = F.linear(x, w[f"fc_layers.{j}.weight"], w[f"fc_layers.{j}.bias"])
            if j + 1 < self.fc_count:
                x = F.relu(x)
        return x

    def batches(self, sentences, budget):
        order = sorted(range(len(sentences)), key=lambda k: -len(sentences[k]))  # stable
        batches, k = [], 0
        while k < len(order):
            batch, words = [order[k]], len(sentences[order[k]])
            k += 1
            while k < len(order) and words + len(sentences[order[k]]) <= budget:
                words += len(sentences[order[k]])
                batch.append(order[k])
                k += 1
            batches.append(batch)
        return batches

    def classify_many(self, sentences, budget=5000, logits=None):
        """Classes in input order; `logits`, when a list, receives each sentence's scores in input order."""
        if budget <= 0:
            raise ValueError("sentiment batch_size must be positive")
        classes = [0] * len(sentences)
        scores = [None] * len(sentences)
        for batch in self.batches(sentences, budget):
            out = self.batch_logits([sentences[k] for k in batch])
            for row, k in enumerate(batch):
                classes[k] = int(out[row].argmax())
                scores[k] = out[row].tolist()
        if logits is not None:
            logits.extend(scores)
        return classes

    def classify(self, words):
        return self.classify_many([words])[0]
