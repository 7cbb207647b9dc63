#!/usr/bin/env python3
"""Texts per second of language identification and words per second of morphological segmentation, the
engine against the eager PyTorch references.

Language identification labels the sentences of the EWT development treebank (its "# text" lines), one
text each; segmentation segments its words (the FORM column of every word line), in text order, repeats
included. Random-weight bundles at a trained model's size serve both sides: language identification with
character embeddings of 150, a hidden width of 160 and two layers; segmentation with embeddings of 100, a
hidden width of 256 and batches of 64 words. Each side runs in its own process at the same intra-op thread
count and reports the median of several runs, and the parts of its resident peak (bench/timing.py).

    python3 bench/charlevel.py [--build-dir build/test] [--runs 3] [--threads 1]

The engine side is the charlevel_bench executable of the build tree.
"""
from __future__ import annotations

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE = pathlib.Path(__file__).resolve().parents[1]
SUPPORT = SOURCE / "tests" / "support"
sys.path.insert(0, str(SUPPORT))
sys.path.insert(0, str(SUPPORT / "fixtures"))
sys.path.insert(0, str(SOURCE / "bench"))

from timing import describe_parts, memory_parts, part_fields  # noqa: E402

DATA = SOURCE.parent / "shared" / "data" / "ud" / "en_ewt-ud-dev.conllu"
LANGID_SIZES = dict(embedding_dim=150, hidden_dim=160, num_layers=2)
MORPHSEG_SIZES = dict(embedding_size=100, hidden_size=256, batch_size=64)


def treebank() -> tuple[list[str], list[str]]:
    texts, words = [], []
    for line in DATA.open(encoding="utf-8"):
        if line.startswith("# text = "):
            texts.append(line[len("# text = "):].rstrip("\n"))
        elif line and line[0].isdigit():
            columns = line.split("\t")
            if columns[0].isdigit():
                words.append(columns[1])
    return texts, words


def make_bundles(root: pathlib.Path, texts: list[str]) -> None:
    import charlevel_bundles as cb
    import charlevel_fixtures as fixtures

    characters = "".join(sorted(set("".join(texts)) | set(fixtures.LANGID_CHARACTERS)))
    cb.write_langid(root / "langid", characters, fixtures.LANGID_LABELS, seed=3, **LANGID_SIZES)
    cb.write_morphseg(root / "morphseg", fixtures.MORPHSEG_CHARACTERS, fixtures.MORPHSEG_ACTIONS, seed=4,
                      **MORPHSEG_SIZES)


def eager(mode: str, bundle: pathlib.Path, items: list[str], threads: int, runs: int):
    """Run in a child process so that both sides start from the same state: the run times and the peak's
    parts."""
    code = f"""
import sys, time, torch
sys.path.insert(0, {str(SUPPORT)!r})
sys.path.insert(0, {str(SOURCE / "bench")!r})
from timing import MemoryProbe
torch.set_num_threads({threads})
items = open({str(bundle) + '.input'!r}, encoding="utf-8").read().split("\\n")
memory = MemoryProbe({str(bundle)!r})
if {mode!r} == "langid":
    from reference.langid import LangID
    model = LangID({str(bundle)!r}); run = lambda: model.identify_many(items)
else:
    from reference.morphseg import MorphSeg
    model = MorphSeg({str(bundle)!r}); run = lambda: model.segment_many(items)
memory.loaded()
for _ in range({runs}):
    start = time.perf_counter(); run(); print(f"run seconds={{time.perf_counter() - start:.6f}}", flush=True)
print(memory.report())
"""
    out = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True).stdout
    return run_seconds(out), memory_parts(out)


def engine(build_dir: pathlib.Path, mode: str, bundle: pathlib.Path, threads: int, runs: int):
    out = subprocess.run([str(build_dir / "charlevel_bench"), mode, str(bundle), str(bundle) + ".input",
                          str(threads), str(runs)], check=True, capture_output=True, text=True).stdout
    return run_seconds(out), memory_parts(out)


def run_seconds(output: str) -> list[float]:
    return [float(line.split()[1].split("=")[1]) for line in output.splitlines() if line.startswith("run ")]


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=str(SOURCE / "build" / "test"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--threads", type=int, default=1)
    args = parser.parse_args()
    build_dir = pathlib.Path(args.build_dir).resolve()

    texts, words = treebank()
    print(f"machine: cores={os.cpu_count()} intra_op_threads={args.threads}")
    print(f"inputs: {len(texts)} EWT dev sentences ({sum(map(len, texts))} characters), {len(words)} words "
          f"({len(set(words))} distinct)")
    lines = []
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        make_bundles(root, texts)
        for mode, items, unit in (("langid", texts, "texts"), ("morphseg", words, "words")):
            (root / (mode + ".input")).write_text("\n".join(items), encoding="utf-8")
            ours, our_parts = engine(build_dir, mode, root / mode, args.threads, args.runs)
            theirs, their_parts = eager(mode, root / mode, items, args.threads, args.runs)
            ours, theirs = statistics.median(ours), statistics.median(theirs)
            print(f"{mode}: engine {ours:.3f} s, eager {theirs:.3f} s (medians of {args.runs} runs)")
            print(f"{mode}: engine {describe_parts(our_parts)}")
            print(f"{mode}: eager  {describe_parts(their_parts)}")
            fields = [f"{unit}_per_s={len(items) / ours:.0f}", f"eager_{unit}_per_s={len(items) / theirs:.0f}",
                      f"threads={args.threads}", f"x_vs_eager={theirs / ours:.2f}"]
            if our_parts is not None and their_parts is not None:
                fields += [f"peak_mb={our_parts.peak:.0f}", f"eager_peak_mb={their_parts.peak:.0f}"]
            fields += part_fields(our_parts) + part_fields(their_parts, prefix="eager_")
            lines.append(f"bench {mode}: " + " ".join(fields))
    for line in lines:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
