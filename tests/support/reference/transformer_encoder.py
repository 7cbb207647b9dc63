"""Eager reference of the transformer encoder's word encoding: windows over long inputs and word rows.

``run(ids) -> [len(ids), hidden]`` is any eager model (for example ``reference.bert.Bert.encode_ids``);
the ids and word indices come from a subword tokenizer's encoding with its two special ids.

    windows(count, max_length) -> [(begin, end, dropped), ...]
    full_sequence(run, ids, max_length) -> [n, hidden]
    word_vectors(run, ids, word_ids, word_count, max_length, keep_endpoints) -> [rows, hidden]
"""
from __future__ import annotations

import torch

# Ids recomputed per window boundary when the maximum length allows it.
OVERLAP = 20


class WindowError(ValueError):
    pass


def stride(max_length: int) -> int:
    return max(max(max_length - OVERLAP, 0), max_length // 2)


def windows(count: int, max_length: int) -> list[tuple[int, int, int]]:
    """(first id, end id, leading rows dropped) of each model run."""
    if count <= max_length:
        return [(0, count, 0)]
    step = stride(max_length)
    if step <= 4:
        raise WindowError("transformer model_max_length is too small for overlapping slices")
    overlap = max_length - step
    result = []
    begin = 0
    while True:
        end = min(begin + max_length, count)
        result.append((begin, end, 0 if begin == 0 else overlap))
        if end == count:
            return result
        begin += step


def full_sequence(run, ids, max_length: int) -> torch.Tensor:
    parts = []
    for begin, end, dropped in windows(len(ids), max_length):
        parts.append(run(ids[begin:end])[dropped:])
    return torch.cat(parts)


def word_vectors(run, ids, word_ids, word_count: int, max_length: int, keep_endpoints: bool) -> torch.Tensor:
    """One row per word (its last subword's), framed by the first and last rows when keep_endpoints."""
    if not ids:
        return torch.zeros(0, 0)
    full = full_sequence(run, list(ids), max_length)
    last = {}
    for position, word in enumerate(word_ids):
        if 0 <= word < word_count:
            last[word] = position
    rows = [last[word] for word in range(word_count)]
    if keep_endpoints:
        rows = [0] + rows + [len(ids) - 1]
    return full[rows]
