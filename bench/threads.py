#!/usr/bin/env python3
"""Wall time of one tokenize pipeline shared by 8 Python threads against 1 thread.

The same texts are processed once by one thread and once split across eight
threads; the pipeline releases the interpreter lock around inference, so the
eight threads overlap. LibTorch's intra-op pool is set to --intra-op-threads
(default 1) through the torch package, so the ratio shows the threads and not
the pool; 0 leaves LibTorch's default, which the engine replaces by one intra-op
thread in each thread that runs inference. The tokenize bundle has random weights,
made by the test tooling.

Usage: QUORVEL_BUILD_DIR=build-py python3 bench/threads.py [--texts 512] [--words 400] [--runs 5] [--intra-op-threads 1]
"""
import argparse
import concurrent.futures
import os
import pathlib
import random
import statistics
import sys
import tempfile
import time

# The bundle writer's numpy would otherwise leave a team of BLAS threads spinning beside the measured ones.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(SOURCE_DIR / "tests" / "support"))
if os.environ.get("QUORVEL_BUILD_DIR"):
    sys.path.insert(0, str(pathlib.Path(os.environ["QUORVEL_BUILD_DIR"]).resolve() / "python"))

import torch  # noqa: E402  (sets the intra-op pool the engine uses)

import quorvel._quorvel as q  # noqa: E402
import tokenize_model  # noqa: E402

THREADS = 8
WORDS = ("the cat sat on a mat in New York and Mr. Smith said don't e-mail me at 5 p.m. today "
         "while the city's museums were full of people who had come from far away").split()


def make_texts(count, words_per_text):
    rng = random.Random(11)
    texts = []
    for _ in range(count):
        sentences = []
        n = 0
        while n < words_per_text:
            length = rng.randint(6, 30)
            sentences.append(" ".join(rng.choice(WORDS) for _ in range(length)) + ".")
            n += length
        texts.append(" ".join(sentences))
    return texts


def one_thread(pipeline, texts):
    start = time.perf_counter()
    for text in texts:
        pipeline.process(text)
    return time.perf_counter() - start


def many_threads(pipeline, texts, pool):
    # The threads take the texts one at a time from one shared iterator (whose steps the interpreter lock
    # makes atomic), so a thread slowed by a busy core does not hold the others up at the end.
    # Each thread drops its documents as it goes, as the single thread does: freeing a document holds the
    # interpreter lock, and a pile freed at the end would run serially.
    shared = iter(texts)

    def work(_):
        for text in shared:
            pipeline.process(text)

    start = time.perf_counter()
    list(pool.map(work, range(THREADS)))
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--texts", type=int, default=512)
    parser.add_argument("--words", type=int, default=400, help="words per text")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--intra-op-threads", type=int, default=1)
    args = parser.parse_args()

    if args.intra_op_threads > 0:
        torch.set_num_threads(args.intra_op_threads)
    cores = len(os.sched_getaffinity(0))
    print(f"machine: {os.cpu_count()} cores ({cores} usable), intra-op threads {torch.get_num_threads()}")
    with tempfile.TemporaryDirectory(prefix="quorvel-bench-") as scratch:
        model_dir = tokenize_model.write_tokenize_model_dir(pathlib.Path(scratch) / "models")
        try:
            pipeline = q.Pipeline("en", "tokenize", model_dir=model_dir)
        except q.ProcessorNotImplementedError as error:
            print(f"cannot run: {error}")
            print("bench threads: status=unavailable")
            return 2
    texts = make_texts(args.texts, args.words)
    print(f"workload: {len(texts)} texts of about {args.words} words, tokenize pipeline, {args.runs} runs")
    pipeline.process(texts[0])  # warm-up

    singles, multis = [], []
    with concurrent.futures.ThreadPoolExecutor(max_workers=THREADS) as pool:
        for run in range(args.runs):
            singles.append(one_thread(pipeline, texts))
            multis.append(many_threads(pipeline, texts, pool))
            print(f"run {run + 1}: 1 thread {singles[-1]:.3f} s, {THREADS} threads {multis[-1]:.3f} s")
    single, multi = statistics.median(singles), statistics.median(multis)
    print(f"bench threads: texts={len(texts)} one_thread_s={single:.4f} eight_threads_s={multi:.4f} "
          f"x_vs_one_thread={single / multi:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
