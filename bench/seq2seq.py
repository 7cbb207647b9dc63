#!/usr/bin/env python3
"""Words per second of the lemmatizer's batched decoding and tokens per second of the expander, engine
against the eager PyTorch reference.

The words are those of the EWT development treebank with their universal tags, repeats included,
lemmatized in one batched call (no dictionaries, so every word goes to the encoder-decoder: the engine
decodes each distinct word and tag once, the reference every word); the tokens are its surface tokens,
expanded one by one by the encoder-decoder (no dictionary either). The bundles have random weights at
realistic sizes: the lemmatizer reads tags, predicts edit classes and copies characters (embedding 100,
hidden 200, batches of 50), the expander copies characters (embedding 50, hidden 100). Both sides run in
their own process at the same intra-op thread count and report the median of several runs; their outputs
are compared.

    python3 bench/seq2seq.py [--build-dir build/test] [--runs 3] [--threads 1] [--words 6000] [--tokens 1500]

The engine side is the seq2seq_bench executable of the build tree.
"""
from __future__ import annotations

import argparse
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE = pathlib.Path(__file__).resolve().parents[1]
SUPPORT = SOURCE / "tests" / "support"
sys.path.insert(0, str(SUPPORT))

DATA = SOURCE.parent / "shared" / "data" / "ud" / "en_ewt-ud-dev.conllu"


def treebank():
    """(words with their universal tags, surface tokens) of the development treebank, in order."""
    words, tokens, skip_until = [], [], 0
    for line in DATA.open(encoding="utf-8"):
        fields = line.rstrip("\n").split("\t")
        if len(fields) != 10 or "." in fields[0]:
            continue
        if "-" in fields[0]:
            tokens.append(fields[1])
            skip_until = int(fields[0].split("-")[1])
            continue
        words.append((fields[1], fields[3]))
        if int(fields[0]) > skip_until:
            tokens.append(fields[1])
    return words, tokens


def make_bundles(work: pathlib.Path, characters: str):
    import seq2seq_models as models

    lemma = work / "lemma"
    # Decoder clocks end words after a few units, as trained models do; without them random weights loop.
    models.write_lemma_bundle(lemma, seed=11, chars=characters, emb_dim=100, hidden_dim=200, pos=True, edit=True,
                              copy=True, eos_bias=0.0, copy_bias=-0.5, logit_scale=3.0, end_after=8)
    mwt = work / "mwt"
    models.write_mwt_bundle(mwt, seed=12, chars=characters, emb_dim=50, hidden_dim=100, copy=True, eos_bias=0.0,
                            copy_bias=-0.5, logit_scale=3.0, end_after=8)
    return lemma, mwt


def run(command):
    completed = subprocess.run(command, capture_output=True, text=True)
    if completed.returncode != 0:
        sys.exit(f"worker failed ({completed.returncode}):\n{completed.stdout}\n{completed.stderr}")
    lemma = [float(m) for m in re.findall(r"lemma run seconds=([0-9.]+)", completed.stdout)]
    mwt = [float(m) for m in re.findall(r"mwt run seconds=([0-9.]+)", completed.stdout)]
    # The first run warms caches and allocators up; the median of the others counts.
    return (statistics.median(lemma[1:] if len(lemma) > 1 else lemma),
            statistics.median(mwt[1:] if len(mwt) > 1 else mwt))


def reference_worker(lemma_dir, mwt_dir, words_file, tokens_file, threads, runs, out_dir) -> None:
    import torch
    from reference.seq2seq import Expander, Lemmatizer

    torch.set_num_threads(int(threads))
    lemmatizer, expander = Lemmatizer(lemma_dir), Expander(mwt_dir)
    pairs = [line.split("\t") for line in pathlib.Path(words_file).read_text(encoding="utf-8").splitlines()]
    words, tags = [w for w, _ in pairs], [t for _, t in pairs]
    tokens = pathlib.Path(tokens_file).read_text(encoding="utf-8").splitlines()
    for _ in range(int(runs)):
        start = time.perf_counter()
        lemmas, _ = lemmatizer.lemmatize_many(words, tags)
        print(f"lemma run seconds={time.perf_counter() - start:.6f}", flush=True)
        start = time.perf_counter()
        expansions = [expander.expand(token) for token in tokens]
        print(f"mwt run seconds={time.perf_counter() - start:.6f}", flush=True)
    (pathlib.Path(out_dir) / "reference_lemmas.txt").write_text("".join(x + "\n" for x in lemmas), encoding="utf-8")
    (pathlib.Path(out_dir) / "reference_expansions.txt").write_text("".join(x + "\n" for x in expansions),
                                                                    encoding="utf-8")


def agreement(out_dir: pathlib.Path, name: str) -> float:
    engine = (out_dir / f"engine_{name}.txt").read_text(encoding="utf-8").splitlines()
    reference = (out_dir / f"reference_{name}.txt").read_text(encoding="utf-8").splitlines()
    assert len(engine) == len(reference)
    return sum(a == b for a, b in zip(engine, reference)) / max(1, len(engine))


def main() -> int:
    sys.stdout.reconfigure(line_buffering=True)
    if len(sys.argv) > 1 and sys.argv[1] == "--reference-worker":
        reference_worker(*sys.argv[2:9])
        return 0
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=str(SOURCE / "build" / "test"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--words", type=int, default=6000)
    parser.add_argument("--tokens", type=int, default=1500)
    args = parser.parse_args()

    import torch

    words, tokens = treebank()
    words, tokens = words[:args.words], tokens[:args.tokens]
    characters = "".join(sorted({ch for word, _ in words for ch in word} | {ch for token in tokens for ch in token}))
    print(f"machine: {os.cpu_count()} cores, torch {torch.__version__}, intra-op threads {args.threads}")
    print(f"data: {len(words)} words ({len(set(words))} distinct with their tags), {len(tokens)} tokens of "
          f"{DATA.name}; {len(characters)} characters")
    with tempfile.TemporaryDirectory() as scratch:
        work = pathlib.Path(scratch)
        lemma_dir, mwt_dir = make_bundles(work, characters)
        words_file, tokens_file = work / "words.txt", work / "tokens.txt"
        words_file.write_text("".join(f"{w}\t{t}\n" for w, t in words), encoding="utf-8")
        tokens_file.write_text("".join(t + "\n" for t in tokens), encoding="utf-8")
        common = [str(lemma_dir), str(mwt_dir), str(words_file), str(tokens_file), str(args.threads),
                  str(args.runs), str(work)]
        engine_lemma, engine_mwt = run([str(pathlib.Path(args.build_dir) / "seq2seq_bench")] + common)
        eager_lemma, eager_mwt = run([sys.executable, __file__, "--reference-worker"] + common)
        lemma_agree, mwt_agree = agreement(work, "lemmas"), agreement(work, "expansions")

    lemma_rate, eager_lemma_rate = len(words) / engine_lemma, len(words) / eager_lemma
    mwt_rate, eager_mwt_rate = len(tokens) / engine_mwt, len(tokens) / eager_mwt
    print(f"lemmatizer, batched: engine {lemma_rate:,.0f} words/s, eager {eager_lemma_rate:,.0f} words/s, "
          f"outputs equal for {lemma_agree:.1%}")
    print(f"expander, per token: engine {mwt_rate:,.0f} tokens/s, eager {eager_mwt_rate:,.0f} tokens/s, "
          f"outputs equal for {mwt_agree:.1%}")
    lemma_x, mwt_x = lemma_rate / eager_lemma_rate, mwt_rate / eager_mwt_rate
    print(f"bench seq2seq: threads={args.threads} lemma_words_per_s={lemma_rate:.0f} "
          f"eager_lemma_words_per_s={eager_lemma_rate:.0f} lemma_x_vs_eager={lemma_x:.2f} "
          f"mwt_tokens_per_s={mwt_rate:.0f} eager_mwt_tokens_per_s={eager_mwt_rate:.0f} mwt_x_vs_eager={mwt_x:.2f} "
          f"x_vs_eager={min(lemma_x, mwt_x):.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
