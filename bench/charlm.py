#!/usr/bin/env python3
"""Sentences per second of the character language model against the eager PyTorch reference.

One random-weight forward bundle of realistic size (embedding 100, hidden 1024, one layer) over the EWT
development sentences, at one intra-op thread, all in float32. Measured: the reference one sentence per
call; the plan from Python one sentence per call; and, through the charlm_bench executable of the build
tree, the model one sentence per call and through its batch form (longest first, in packed runs of bounded size), which is
what the taggers use. Medians of several runs; x_vs_eager is the batch form over the reference;
working_mb is the executable's resident peak above its loaded model over all its runs.

    QUORVEL_BUILD_DIR=build/test python3 bench/charlm.py [--runs 3] [--sentences 320] [--hidden 1024]
"""
from __future__ import annotations

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(SOURCE / "tests" / "support"))
sys.path.insert(0, str(SOURCE / "tests" / "support" / "fixtures"))
build = os.environ.get("QUORVEL_BUILD_DIR")
if build:
    sys.path.insert(0, str(pathlib.Path(build).resolve() / "python"))

import torch  # noqa: E402

import bundles  # noqa: E402
import charlm_fixtures  # noqa: E402
import subword_models  # noqa: E402
from quorvel import _quorvel as q  # noqa: E402
from reference.charlm import CharLM  # noqa: E402


def write_model(directory: pathlib.Path, sentences, hidden: int) -> None:
    characters = sorted({c for words in sentences for word in words for c in word})
    units = ["<PAD>", "<UNK>", "\n", " "] + [c for c in characters if c not in "\n "]
    assets = {"config": {"char_hidden_dim": hidden, "char_num_layers": 1, "char_rec_dropout": 0.0},
              "is_forward_lm": True, "vocab": {"_unit2id": {u: i for i, u in enumerate(units)}}}
    charlm_fixtures.EMB_DIM = 100
    tensors = charlm_fixtures.charlm_tensors(assets)
    # Recurrent weights of a scale that keeps the random recurrence contractive at this width, so that
    # rounding differences fade instead of growing, and the engine can be compared with the reference.
    name = "charlstm.lstm.weight_hh_l0"
    tensors[name] = bundles.random_tensor(tensors[name].shape, "float32", 1.0 / hidden ** 0.5)
    bundles.write_bundle(directory, processor="forward_charlm", assets=assets, tensors=tensors, seed=3)


def median_rate(encode, sentences, runs: int) -> float:
    rates = []
    for _ in range(runs):
        start = time.perf_counter()
        for words in sentences:
            encode(words)
        rates.append(len(sentences) / (time.perf_counter() - start))
    return statistics.median(rates)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--sentences", type=int, default=320)
    parser.add_argument("--hidden", type=int, default=1024)
    args = parser.parse_args()
    torch.set_num_threads(1)
    sentences = subword_models.read_ewt().sentences[:args.sentences]
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "charlm"
        write_model(path, sentences, args.hidden)
        plan = q.CharLMPlan(path)
        reference = CharLM(path, dtype=torch.float32)
        worst = max(float((torch.tensor(plan.encode(w)) - reference.encode(w)).abs().max()) for w in sentences[:5])
        plan.encode(sentences[0])
        reference.encode(sentences[0])
        plan_rate = median_rate(plan.encode, sentences, args.runs)
        eager = median_rate(reference.encode, sentences, args.runs)
        (pathlib.Path(tmp) / "sentences.json").write_text(json.dumps(sentences), encoding="utf-8")
        executable = pathlib.Path(build or "build") / "charlm_bench"
        output = subprocess.run([str(executable), str(path), str(pathlib.Path(tmp) / "sentences.json"), "1",
                                 str(args.runs)], check=True, capture_output=True, text=True).stdout
        native = dict(item.split("=") for item in output.split())
    words = sum(len(s) for s in sentences) / len(sentences)
    single = float(native["encode_sentences_per_s"])
    batched = float(native["encode_many_sentences_per_s"])
    working = float(native["working_kb"]) / 1024
    print(f"machine: cores={os.cpu_count()} intra_op_threads={torch.get_num_threads()} "
          f"sentences={len(sentences)} words_per_sentence={words:.1f} hidden={args.hidden} max_diff={worst:.1e}")
    print(f"eager {eager:.1f}/s  plan from Python {plan_rate:.1f}/s  encode {single:.1f}/s  encode_many {batched:.1f}/s  "
          f"working memory {working:.1f} MB")
    print(f"bench charlm: eager_sentences_per_s={eager:.1f} plan_sentences_per_s={plan_rate:.1f} "
          f"encode_sentences_per_s={single:.1f} encode_many_sentences_per_s={batched:.1f} "
          f"x_vs_eager={batched / eager:.2f} working_mb={working:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
