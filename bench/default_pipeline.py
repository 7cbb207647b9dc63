#!/usr/bin/env python3
"""Words per second of the default pipeline "tokenize,mwt,pos,lemma,depparse" against the chain of the eager
references of the same five models.

The text is the raw text of the first paragraphs of the EWT development treebank (its "# text" lines, one
paragraph each). One model directory of random-weight bundles (tests/support/default_pipeline_model.py,
tagger and parser at realistic sizes with vocabularies from the treebank) serves both sides. Each side runs
in its own process at the same intra-op thread count, 1 and then all cores, and reports the median of
several runs and its peak resident memory (its own high-water mark: the whole process, models loaded). Two
forms: the whole text as one document ("process"; every stage works sentence by sentence) and one document
per paragraph through the batch form ("bulk"). The eager chain annotates paragraph by paragraph in both.

    python3 bench/default_pipeline.py [--build-dir build] [--runs 3] [--threads 1,8] [--paragraphs 300]

Last line: bench default_pipeline: ... x_vs_eager=R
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

from timing import resident_peak_kib  # noqa: E402

DATA = SOURCE.parent / "shared" / "data" / "ud" / "en_ewt-ud-dev.conllu"


def paragraphs(limit: int):
    lines = [line[len("# text = "):].rstrip("\n") for line in DATA.open(encoding="utf-8")
             if line.startswith("# text = ")]
    return lines[:limit] if limit else lines


def child(arguments, env=None):
    """Median seconds, the worker's own resident peak in MB (its last "peak rss_kb") and its word count."""
    process = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    output, errors = process.communicate()
    if process.returncode != 0:
        sys.exit(f"worker failed:\n{output}\n{errors}")
    times = [float(m) for m in re.findall(r"run seconds=([0-9.]+)", output)]
    words = int(re.findall(r"words=([0-9]+)", output)[-1])
    peak = int(re.findall(r"peak rss_kb=([0-9]+)", output)[-1]) / 1024.0
    return statistics.median(times[1:] if len(times) > 1 else times), peak, words


def engine_worker(model_dir, text_file, threads, runs, mode) -> None:
    import torch

    torch.set_num_threads(int(threads))
    import quorvel._quorvel as q

    pipeline = q.Pipeline("en", model_dir=model_dir)
    text = pathlib.Path(text_file).read_text(encoding="utf-8")
    for _ in range(int(runs)):
        start = time.perf_counter()
        documents = pipeline.bulk_process(text.split("\n\n")) if mode == "bulk" else [pipeline(text)]
        seconds = time.perf_counter() - start
        print(f"run seconds={seconds:.6f} words={sum(d.num_words for d in documents)}")
    print(f"peak rss_kb={resident_peak_kib()}")


def reference_worker(model_dir, text_file, threads, runs, mode) -> None:
    import torch
    from reference.default_pipeline import DefaultPipeline

    torch.set_num_threads(int(threads))
    chain = DefaultPipeline(model_dir)
    texts = pathlib.Path(text_file).read_text(encoding="utf-8").split("\n\n")
    for _ in range(int(runs)):
        start = time.perf_counter()
        words = sum(len(sentence) for text in texts for sentence in chain.annotate(text))
        print(f"run seconds={time.perf_counter() - start:.6f} words={words}")
    print(f"peak rss_kb={resident_peak_kib()}")


def main() -> int:
    sys.stdout.reconfigure(line_buffering=True)
    if len(sys.argv) > 1 and sys.argv[1] in ("--engine-worker", "--reference-worker"):
        (engine_worker if sys.argv[1] == "--engine-worker" else reference_worker)(*sys.argv[2:7])
        return 0
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.environ.get("QUORVEL_BUILD_DIR", str(SOURCE / "build")))
    parser.add_argument("--runs", type=int, default=3, help="timed runs per side (after one warm-up run)")
    parser.add_argument("--threads", default=f"1,{os.cpu_count()}")
    parser.add_argument("--paragraphs", type=int, default=300, help="EWT development paragraphs (0: all)")
    args = parser.parse_args()
    module_dir = pathlib.Path(args.build_dir).resolve() / "python"
    if not list(module_dir.glob("quorvel/_quorvel*.so")):
        sys.exit(f"no extension module in {module_dir}: build the project first")

    import torch

    import tagger_vocab
    from default_pipeline_model import write_default_model_dir

    threads_list = [int(t) for t in args.threads.split(",")]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(module_dir), os.environ.get("PYTHONPATH", "")]))
    with tempfile.TemporaryDirectory(prefix="default_pipeline_bench_") as tmp:
        work = pathlib.Path(tmp)
        text_file = work / "ewt_dev.txt"
        text_file.write_text("\n\n".join(paragraphs(args.paragraphs)), encoding="utf-8")
        vocabulary = tagger_vocab.from_treebank(DATA, limit=4000)
        vocabulary.pretrained += [f"zz{i:05d}" for i in range(50000 - len(vocabulary.pretrained))]
        model_dir = write_default_model_dir(work / "models", vocabulary=vocabulary)
        print(f"text: {DATA.name}, first {args.paragraphs or 'all'} '# text' paragraphs")
        print("models: random weights; tokenizer, expander and lemmatizer of tests/support/seq2seq_models.py; "
              "tagger and parser at word embedding 75, pretrained 100-d over 50000 rows, character LSTM 100, "
              "hidden 200 and 400, two layers, biaffine 400/100")
        print(f"machine: {os.cpu_count()} cores, torch {torch.__version__}, intra-op threads measured: "
              f"{', '.join(map(str, threads_list))}")
        fields, ratios = [], []
        for threads in threads_list:
            for mode in ("process", "bulk"):
                worker = [sys.executable, __file__]
                rest = [str(model_dir), str(text_file), str(threads), str(args.runs + 1), mode]
                engine_s, engine_mb, words = child(worker + ["--engine-worker"] + rest, env)
                eager_s, eager_mb, eager_words = child(worker + ["--reference-worker"] + rest)
                ratio = eager_s / engine_s
                ratios.append(ratio)
                print(f"{mode:7s} threads={threads}: engine {words / engine_s:,.0f} words/s (peak {engine_mb:.0f} MB), "
                      f"eager {eager_words / eager_s:,.0f} words/s (peak {eager_mb:.0f} MB), x{ratio:.2f}")
                tag = f"{mode}_{threads}t"
                fields += [f"words_per_s_{tag}={words / engine_s:.0f}",
                           f"eager_words_per_s_{tag}={eager_words / eager_s:.0f}", f"x_vs_eager_{tag}={ratio:.2f}",
                           f"peak_mb_{tag}={engine_mb:.0f}", f"eager_peak_mb_{tag}={eager_mb:.0f}"]
        print("bench default_pipeline: " + " ".join(fields) + f" x_vs_eager={min(ratios):.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
