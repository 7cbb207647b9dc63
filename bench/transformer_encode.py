#!/usr/bin/env python3
"""Words per second of TransformerEncoder.encode with the compiled all-MiniLM-L6-v2 against the same model
run eagerly in PyTorch, on EWT development sentences.

Both sides encode one sentence at a time and return one vector per word (its last subword's row). The
engine side calls encode(words) on the module of the build tree, tokenizer included; the eager side gets
the same ids ready-made (tokenizing is not timed for it) and runs tests/support/reference/bert.py under
inference mode, then picks the same rows. Same process, same intra-op thread count, the package from the
build tree's fixture cache (compiled on first use). Each side runs once to warm up, then --runs times;
medians are reported.

    python3 bench/transformer_encode.py [--build-dir build/test] [--runs 3] [--sentences 600] [--threads 1]
"""
from __future__ import annotations

import argparse
import os
import pathlib
import statistics
import sys
import time

SOURCE = pathlib.Path(__file__).resolve().parents[1]
SUPPORT = SOURCE / "tests" / "support"
sys.path.insert(0, str(SUPPORT))


def timed(function, runs: int) -> float:
    function()  # warm-up: caches, lazy initialisation, first-touch pages
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main() -> int:
    sys.stdout.reconfigure(line_buffering=True)
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.environ.get("QUORVEL_BUILD_DIR", str(SOURCE / "build" / "test")))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--sentences", type=int, default=600)
    parser.add_argument("--threads", type=int, default=1)
    args = parser.parse_args()
    build_dir = pathlib.Path(args.build_dir).resolve()
    sys.path.insert(0, str(build_dir / "python"))

    import torch

    torch.set_num_threads(args.threads)
    import quorvel._quorvel as q
    import subword_models
    import transformer_packages as tp
    from reference import transformer_encoder as reference

    package = tp.minilm_package(build_dir / "fixtures" / "transformer" / "packages")
    vocabulary = tp.minilm_vocabulary()
    eager = tp.minilm_model()
    encoder = q.TransformerEncoder(package, vocabulary, intra_op_threads=args.threads)
    sentences = subword_models.read_ewt().sentences[: args.sentences]
    encodings = [encoder.tokenize(words) for words in sentences]
    word_count = sum(len(words) for words in sentences)
    subword_count = sum(len(encoding.input_ids) for encoding in encodings)
    max_length = tp.MINILM_CONFIG.max_positions

    def engine():
        for words in sentences:
            encoder.encode(words)

    def eager_side():
        with torch.inference_mode():
            for words, encoding in zip(sentences, encodings):
                reference.word_vectors(eager.encode_ids, encoding.input_ids, encoding.word_ids, len(words),
                                       max_length, False)

    print(f"text: {subword_models.EWT_DEV.name}, first {len(sentences)} sentences, {word_count} words, {subword_count} subwords")
    print(f"model: all-MiniLM-L6-v2 (6 layers, hidden 384), one sentence per run, package {package.name}")
    print(f"machine: {os.cpu_count()} cores, torch {torch.__version__}, intra-op threads {torch.get_num_threads()}")
    engine_s = timed(engine, args.runs)
    eager_s = timed(eager_side, args.runs)
    ratio = eager_s / engine_s
    print(f"engine {word_count / engine_s:,.0f} words/s, eager {word_count / eager_s:,.0f} words/s, x{ratio:.2f}")
    print(f"bench transformer: words_per_s={word_count / engine_s:.0f} eager_words_per_s={word_count / eager_s:.0f} "
          f"threads={torch.get_num_threads()} x_vs_eager={ratio:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
