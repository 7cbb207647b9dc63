"""What the eager references of the part-of-speech tagger, the entity tagger and the parser share: reading a
bundle (the shared reader, dtypes kept), the vocabulary rules, the word normalisation, and the layers they all
stack.
"""
from __future__ import annotations

import torch
from torch.nn.utils.rnn import pack_padded_sequence, pad_packed_sequence

from .bundle_reader import read_bundle as load_bundle  # noqa: F401  (the references read bundles through it)

QUESTION = {"?", "\uff1f", "\ufe16", "\ufe56", "\u2047"}
EXCLAMATION = {"!", "\uff01", "\ufe15", "\ufe57", "\u203c"}


def lower(text: str) -> str:
    """Lower case one code point at a time (no context rules such as a word-final sigma)."""
    return "".join(ch.lower() for ch in text)


def normalise_run(word: str) -> str:
    """A run of two or more question and exclamation marks reads as its first mark's kind."""
    if len(word) >= 2 and word[0] in QUESTION | EXCLAMATION and all(ch in QUESTION | EXCLAMATION for ch in word[1:]):
        return "?" if word[0] in QUESTION else "!"
    return word


def unit_id(vocab: dict, key: str) -> int:
    return vocab.get(key, 1)


def lstm_run(x, weights, prefix, layers, bidirectional, initial=None, lengths=None):
    """torch's lstm over batch-first x with the bundle's flat weights; packed when lengths are given.
    Returns (output, (h_n, c_n))."""
    params = []
    for layer in range(layers):
        for suffix in ("", "_reverse") if bidirectional else ("",):
            for part in ("weight_ih_l", "weight_hh_l", "bias_ih_l", "bias_hh_l"):
                params.append(weights[f"{prefix}{part}{layer}{suffix}"])
    hidden = params[1].shape[1]
    batch = x.shape[0]
    directions = 2 if bidirectional else 1
    if initial is None:
        initial = (torch.zeros(layers * directions, batch, hidden, dtype=x.dtype),
                   torch.zeros(layers * directions, batch, hidden, dtype=x.dtype))
    if lengths is None:
        out, h, c = torch._VF.lstm(x, initial, params, True, layers, 0.0, False, bidirectional, True)
        return out, (h, c)
    packed = pack_padded_sequence(x, torch.tensor(lengths), batch_first=True)
    out, h, c = torch._VF.lstm(packed.data, packed.batch_sizes, initial, params, True, layers, 0.0, False,
                               bidirectional)
    out, _ = pad_packed_sequence(torch.nn.utils.rnn.PackedSequence(out, packed.batch_sizes), batch_first=True,
                                 total_length=x.shape[1])
    return out, (h, c)


def highway_layer(x, weights, lstm_prefix, highway_prefix, gate_prefix, h0, c0, lengths=None):
    """One bidirectional LSTM layer plus sigmoid(gate(x)) * tanh(highway(x)) of its input."""
    batch = x.shape[0]
    initial = (h0.expand(2, batch, h0.shape[2]).contiguous(), c0.expand(2, batch, c0.shape[2]).contiguous())
    out, _ = lstm_run(x, weights, lstm_prefix, 1, True, initial, lengths)
    gate = torch.sigmoid(torch.nn.functional.linear(x, weights[gate_prefix + ".weight"], weights[gate_prefix + ".bias"]))
    highway = torch.tanh(torch.nn.functional.linear(x, weights[highway_prefix + ".weight"],
                                                    weights[highway_prefix + ".bias"]))
    return out + gate * highway


def length_batches(lengths, count_limit, token_limit):
    """Positions of the non-empty items, longest first (stable), cut into batches of at most count_limit
    items whose count times first length stays within token_limit (a single long item goes alone)."""
    order = sorted((i for i, n in enumerate(lengths) if n > 0), key=lambda i: -lengths[i])
    batches, p = [], 0
    while p < len(order):
        longest = lengths[order[p]]
        k = 1
        while p + k < len(order) and k + 1 <= count_limit and (k + 1) * longest <= token_limit:
            k += 1
        batches.append(order[p:p + k])
        p += k
    return batches
