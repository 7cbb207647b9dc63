"""Eager PyTorch BERT encoder: the last hidden state of a BERT-style model from its weights.

The weights are a flat ``{name: tensor}`` dict in the usual BERT naming ("embeddings.word_embeddings.weight",
"encoder.layer.0.attention.self.query.weight", ...), as a ``model.safetensors`` file holds them. The same
module is what tests/support/transformer_packages.py exports and compiles, so engine and reference read the
same weights; it is also the eager baseline of the transformer benchmark.

    config = BertConfig(vocab_size=30522, hidden_size=384, layers=6, heads=12, intermediate_size=1536)
    model = Bert(config, read_safetensors(path))
    hidden = model(input_ids [1, n] int64, attention_mask [1, n] int64)   # -> [1, n, hidden] float32
"""
from __future__ import annotations

import dataclasses
import json
import math
import os

import numpy as np
import torch
import torch.nn.functional as F

_SAFETENSORS_DTYPES = {"F32": "<f4", "F16": "<f2", "F64": "<f8", "I64": "<i8", "I32": "<i4"}


@dataclasses.dataclass(frozen=True)
class BertConfig:
    vocab_size: int
    hidden_size: int
    layers: int
    heads: int
    intermediate_size: int
    max_positions: int = 512
    type_vocab_size: int = 2
    layer_norm_eps: float = 1e-12


def read_safetensors(path: os.PathLike) -> dict[str, torch.Tensor]:
    """Every tensor of a .safetensors file: 8-byte little-endian header size, JSON header, raw data."""
    with open(path, "rb") as handle:
        header_size = int.from_bytes(handle.read(8), "little")
        header = json.loads(handle.read(header_size))
        data = handle.read()
    tensors = {}
    for name, entry in header.items():
        if name == "__metadata__":
            continue
        begin, end = entry["data_offsets"]
        array = np.frombuffer(data[begin:end], dtype=_SAFETENSORS_DTYPES[entry["dtype"]]).reshape(entry["shape"])
        tensors[name] = torch.from_numpy(array.copy())
    return tensors


def random_weights(config: BertConfig, seed: int = 0, scale: float = 0.2) -> dict[str, torch.Tensor]:
    """Deterministic random weights of the given shape (numpy's generator, so equal on every machine)."""
    rng = np.random.default_rng(seed)
    h, i = config.hidden_size, config.intermediate_size

    def normal(*shape):
        return torch.from_numpy((rng.standard_normal(shape) * scale).astype(np.float32))

    def norm(prefix):
        return {prefix + ".weight": 1.0 + normal(h), prefix + ".bias": normal(h)}

    weights = {
        "embeddings.word_embeddings.weight": normal(config.vocab_size, h),
        "embeddings.position_embeddings.weight": normal(config.max_positions, h),
        "embeddings.token_type_embeddings.weight": normal(config.type_vocab_size, h),
        **norm("embeddings.LayerNorm"),
    }
    for layer in range(config.layers):
        prefix = f"encoder.layer.{layer}."
        for name, (rows, cols) in (("attention.self.query", (h, h)), ("attention.self.key", (h, h)),
                                   ("attention.self.value", (h, h)), ("attention.output.dense", (h, h)),
                                   ("intermediate.dense", (i, h)), ("output.dense", (h, i))):
            weights[prefix + name + ".weight"] = normal(rows, cols)
            weights[prefix + name + ".bias"] = normal(rows)
        weights.update(norm(prefix + "attention.output.LayerNorm"))
        weights.update(norm(prefix + "output.LayerNorm"))
    return weights


class Bert(torch.nn.Module):
    """Post-norm BERT encoder with absolute positions, token type 0 and exact (erf) GELU."""

    def __init__(self, config: BertConfig, weights: dict[str, torch.Tensor]):
        super().__init__()
        self.config = config
        self.head_size = config.hidden_size // config.heads
        # Buffers, not parameters: exported as constants of the compiled model.
        self._names = {}
        for name, tensor in weights.items():
            if name.startswith("embeddings.") or name.startswith("encoder."):
                if tensor.dtype != torch.float32:
                    continue  # e.g. the int64 position_ids buffer some checkpoints carry
                key = name.replace(".", "__")
                self._names[name] = key
                self.register_buffer(key, tensor.contiguous(), persistent=True)

    def _w(self, name: str) -> torch.Tensor:
        return getattr(self, self._names[name])

    def _linear(self, x, prefix):
        return F.linear(x, self._w(prefix + ".weight"), self._w(prefix + ".bias"))

    def _norm(self, x, prefix):
        return F.layer_norm(x, (self.config.hidden_size,), self._w(prefix + ".weight"), self._w(prefix + ".bias"),
                            self.config.layer_norm_eps)

    def forward(self, input_ids: torch.Tensor, attention_mask: torch.Tensor) -> torch.Tensor:
        batch, n = input_ids.shape
        heads, size = self.config.heads, self.head_size
        positions = torch.arange(n, device=input_ids.device).unsqueeze(0)
        x = (F.embedding(input_ids, self._w("embeddings.word_embeddings.weight"))
             + F.embedding(positions, self._w("embeddings.position_embeddings.weight"))
             + self._w("embeddings.token_type_embeddings.weight")[0])
        x = self._norm(x, "embeddings.LayerNorm")
        # Masked keys get the most negative float, so a masked position contributes nothing.
        bias = (1.0 - attention_mask[:, None, None, :].to(x.dtype)) * torch.finfo(x.dtype).min
        for layer in range(self.config.layers):
            prefix = f"encoder.layer.{layer}."

            def heads_of(t):
                return t.view(batch, n, heads, size).transpose(1, 2)

            q = heads_of(self._linear(x, prefix + "attention.self.query"))
            k = heads_of(self._linear(x, prefix + "attention.self.key"))
            v = heads_of(self._linear(x, prefix + "attention.self.value"))
            scores = torch.matmul(q, k.transpose(-1, -2)) / math.sqrt(size) + bias
            context = torch.matmul(torch.softmax(scores, dim=-1), v).transpose(1, 2).reshape(batch, n, -1)
            x = self._norm(self._linear(context, prefix + "attention.output.dense") + x,
                           prefix + "attention.output.LayerNorm")
            inner = F.gelu(self._linear(x, prefix + "intermediate.dense"))
            x = self._norm(self._linear(inner, prefix + "output.dense") + x, prefix + "output.LayerNorm")
        return x

    @torch.no_grad()
    def encode_ids(self, ids, mask=None) -> torch.Tensor:
        """[len(ids), hidden] for one run over a list of ids (mask of ones when not given)."""
        input_ids = torch.tensor([list(ids)], dtype=torch.long)
        attention = torch.ones_like(input_ids) if mask is None else torch.tensor([list(mask)], dtype=torch.long)
        return self(input_ids, attention)[0]
