#!/usr/bin/env python3
"""Characters per second of the tokenize pipeline against the eager PyTorch reference.

The text is the raw text of the EWT development treebank: its "# text" lines, one paragraph each, joined
by blank lines. One random-weight bundle of realistic size (embedding 32, hidden 64, every structural
feature, lexicon features on, multi-word head) serves both sides. Each side runs in its own process at the
same intra-op thread count, 1 and then all cores, and reports the median of several runs and its peak
resident memory (its own high-water mark) with the peak's parts (bench/timing.py: base, model files mapped,
packed copies, working memory). Two forms are measured: the whole text as one document (each paragraph
labelled alone) and one document per paragraph through the batch form.

    python3 bench/tokenize_pipeline.py [--build-dir build] [--runs 3] [--threads 1,8]
    python3 bench/tokenize_pipeline.py --large 1,5      # one paragraph of 1 and 5 MB, small model: linear time

The engine side is the tokenize_bench executable of the build tree.
"""
from __future__ import annotations

import argparse
import json
import os
import pathlib
import random
import re
import statistics
import subprocess
import sys
import tempfile
import time

# The bundle writer's numpy would otherwise leave a team of BLAS threads spinning beside the measured ones.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

SOURCE = pathlib.Path(__file__).resolve().parents[1]
SUPPORT = SOURCE / "tests" / "support"
sys.path.insert(0, str(SUPPORT))
sys.path.insert(0, str(SUPPORT / "fixtures"))

from timing import MemoryProbe, describe_parts, memory_parts, part_fields  # noqa: E402

DATA = SOURCE.parent / "shared" / "data" / "ud" / "en_ewt-ud-dev.conllu"


def treebank_text() -> str:
    lines = [line[len("# text = "):].rstrip("\n") for line in DATA.open(encoding="utf-8")
             if line.startswith("# text = ")]
    return "\n\n".join(lines)


def make_model(model_dir: pathlib.Path, text: str, emb_dim: int, hidden_dim: int) -> None:
    import bundles
    import tokenizer_fixtures as fixtures

    words = sorted({w.lower() for w in re.findall(r"[\w'.-]+", text) if len(w) >= 2})
    lexicon = random.Random(3).sample(words, min(3000, len(words)))
    characters = sorted(set(text) - {"\n"}) + list(fixtures.CHARACTERS)
    name = "tokenize_bench"
    fixtures.write_model(bundles.bundle_dir(model_dir, "1.14.0", "en", name), fixtures.MODELS["mwt_dict"], 7,
                         characters=characters, lexicon=lexicon, emb_dim=emb_dim, hidden_dim=hidden_dim,
                         batch_size=32)
    bundles.write_index(model_dir, "1.14.0", "en", [("tokenize", "bench", name)])


def child_peak_mb(process: subprocess.Popen):
    """The worker's output, its own resident peak in MB (its last "peak rss_kb") and the peak's parts (None
    from a bench program that does not report them). A parent's rusage of its child is no measure: the
    kernel carries the high-water mark of the process the child was forked from across exec."""
    output, errors = process.communicate()
    if process.returncode != 0:
        sys.exit(f"worker failed ({process.returncode}):\n{output}\n{errors}")
    return output, int(re.findall(r"peak rss_kb=([0-9]+)", output)[-1]) / 1024.0, memory_parts(output)


def run_engine(build_dir: pathlib.Path, model_dir, text_file, threads: int, runs: int, mode: str):
    exe = build_dir / "tokenize_bench"
    process = subprocess.Popen([str(exe), str(model_dir), str(text_file), str(threads), str(runs), mode],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    output, peak, parts = child_peak_mb(process)
    times = [float(m) for m in re.findall(r"run seconds=([0-9.]+)", output)]
    return statistics.median(times[1:] if len(times) > 1 else times), peak, parts


def run_reference(model_dir, text_file, threads: int, runs: int, mode: str):
    process = subprocess.Popen([sys.executable, __file__, "--reference-worker", str(model_dir), str(text_file),
                                str(threads), str(runs), mode],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    output, peak, parts = child_peak_mb(process)
    times = [float(m) for m in re.findall(r"run seconds=([0-9.]+)", output)]
    return statistics.median(times[1:] if len(times) > 1 else times), peak, parts


def reference_worker(model_dir, text_file, threads, runs, mode) -> None:
    import torch
    from reference.tokenizer import Tokenizer

    torch.set_num_threads(int(threads))
    bundle = next(pathlib.Path(model_dir).glob("1.14.0/en/tokenize_*"))
    text = pathlib.Path(text_file).read_text(encoding="utf-8")
    paragraphs = text.split("\n\n")
    memory = MemoryProbe(model_dir)
    model = Tokenizer(bundle)
    memory.loaded()
    for _ in range(int(runs)):
        start = time.perf_counter()
        if mode == "bulk":
            model.tokenize_bulk(paragraphs)
        else:
            model.tokenize(text)
        print(f"run seconds={time.perf_counter() - start:.6f}")
    print(memory.report())
    print(f"peak rss_kb={memory.peak_kib()}")


def machine_line(threads_list) -> str:
    import torch

    return (f"machine: {os.cpu_count()} cores, torch {torch.__version__}, intra-op threads measured: "
            f"{', '.join(map(str, threads_list))}")


def large_check(build_dir: pathlib.Path, sizes_mb, work: pathlib.Path) -> None:
    """One single-paragraph text per size through the engine with the small test model, 1 thread."""
    model_dir = work / "small_model"
    sample = treebank_text().replace("\n\n", " ")
    import bundles
    import tokenizer_fixtures as fixtures

    fixtures.write_model(bundles.bundle_dir(model_dir, "1.14.0", "en", "tokenize_small"),
                         fixtures.MODELS["mwt_dict"], 1)
    bundles.write_index(model_dir, "1.14.0", "en", [("tokenize", "small", "tokenize_small")])
    results = []
    for size in sizes_mb:
        target = int(size * 1_000_000)
        text = (sample * (target // len(sample) + 1))[:target]
        text_file = work / f"large_{size}.txt"
        text_file.write_text(text, encoding="utf-8")
        seconds, peak, parts = run_engine(build_dir, model_dir, text_file, 1, 1, "process")
        results.append((size, len(text) / seconds, peak))
        print(f"single paragraph of {size} MB: {seconds:.1f} s, {len(text) / seconds:,.0f} chars/s, "
              f"peak {peak:.0f} MB ({describe_parts(parts)})")
    fields = " ".join(f"chars_per_s_{s}mb={c:.0f} peak_mb_{s}mb={p:.0f}" for s, c, p in results)
    print(f"bench tokenize_large: {fields}")


def main() -> int:
    sys.stdout.reconfigure(line_buffering=True)
    if len(sys.argv) > 1 and sys.argv[1] == "--reference-worker":
        reference_worker(*sys.argv[2:7])
        return 0
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.environ.get("QUORVEL_BUILD_DIR", str(SOURCE / "build")))
    parser.add_argument("--runs", type=int, default=3, help="timed runs per side (after one warm-up run)")
    parser.add_argument("--threads", default=f"1,{os.cpu_count()}")
    parser.add_argument("--large", default=None, help="comma-separated sizes in MB of single-paragraph texts")
    args = parser.parse_args()
    build_dir = pathlib.Path(args.build_dir).resolve()
    if not (build_dir / "tokenize_bench").exists():
        sys.exit(f"no tokenize_bench in {build_dir}: build the project first")

    with tempfile.TemporaryDirectory(prefix="tokenize_bench_") as tmp:
        work = pathlib.Path(tmp)
        if args.large:
            large_check(build_dir, [float(s) if "." in s else int(s) for s in args.large.split(",")], work)
            return 0
        text = treebank_text()
        text_file = work / "ewt_dev.txt"
        text_file.write_text(text, encoding="utf-8")
        model_dir = work / "model"
        make_model(model_dir, text, emb_dim=32, hidden_dim=64)
        threads_list = [int(t) for t in args.threads.split(",")]
        chars = len(text)
        print(f"text: {DATA.name} '# text' lines, {text.count(chr(10) * 2) + 1} paragraphs, {chars} characters")
        print("model: random weights, embedding 32, hidden 64, nine structural features, lexicon window 3, "
              "multi-word head, batch size 32")
        print(machine_line(threads_list))
        fields = []
        for threads in threads_list:
            for mode in ("process", "bulk"):
                engine_s, engine_mb, engine_parts = run_engine(build_dir, model_dir, text_file, threads,
                                                               args.runs + 1, mode)
                eager_s, eager_mb, eager_parts = run_reference(model_dir, text_file, threads, args.runs + 1, mode)
                ratio = eager_s / engine_s
                print(f"{mode:8s} threads={threads}: engine {chars / engine_s:,.0f} chars/s (peak {engine_mb:.0f} MB), "
                      f"eager {chars / eager_s:,.0f} chars/s (peak {eager_mb:.0f} MB), x{ratio:.2f}")
                print(f"{'':8s} engine {describe_parts(engine_parts)}")
                print(f"{'':8s} eager  {describe_parts(eager_parts)}")
                tag = f"{mode}_{threads}t"
                fields += [f"chars_per_s_{tag}={chars / engine_s:.0f}", f"eager_chars_per_s_{tag}={chars / eager_s:.0f}",
                           f"x_vs_eager_{tag}={ratio:.2f}", f"peak_mb_{tag}={engine_mb:.0f}",
                           f"eager_peak_mb_{tag}={eager_mb:.0f}"]
                fields += part_fields(engine_parts, tag) + part_fields(eager_parts, tag, "eager_")
        print("bench tokenize: " + " ".join(fields))
    return 0


if __name__ == "__main__":
    sys.exit(main())
