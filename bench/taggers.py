#!/usr/bin/env python3
"""Words per second of the part-of-speech tagger, the entity tagger and the dependency parser against their
eager PyTorch references.

The sentences are those of the EWT development treebank (words, and for the parser the treebank's lemmas,
tags and features). Random-weight bundles of realistic size serve both sides: word embedding 75 (entity
tagger 100), pretrained vectors 100-d over 50000 rows, character LSTM 100, hidden 200 (parser 400), two
layers, biaffine 400/100; vocabularies from the treebank's 4000 most frequent words. Each side runs in its
own process at the same intra-op thread count, 1 and then all cores, and reports the median of several runs
and its peak resident memory (its own high-water mark: the whole process, models loaded) with the peak's
parts (bench/timing.py: base, model files mapped, packed copies, working memory). Two forms: all sentences
as one document through the single-document form ("process"), and documents of 20 sentences through the
batch form ("bulk"; the entity tagger has none). For the parser the engine also counts its matrix-product
work and measures the core's float32 peak in the same process (bench/taggers_bench.cpp says what is
counted), and the share of that peak it reaches is printed as bench/lstm_core_bench prints the recurrent
core's (peak_share_MODE_THREADSt; with several threads the peak is that of all of them).

    python3 bench/taggers.py [--build-dir build] [--runs 3] [--threads 1,8] [--sentences 600] [--only pos,ner]

The engine side is the taggers_bench executable of the build tree. Last lines:
    bench pos: ... x_vs_eager=R
    bench ner: ...
    bench depparse: ...
"""
from __future__ import annotations

import argparse
import json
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

from timing import MemoryProbe, describe_parts, memory_parts, part_fields  # noqa: E402

DATA = SOURCE.parent / "shared" / "data" / "ud" / "en_ewt-ud-dev.conllu"
KINDS = ("pos", "ner", "depparse")


def treebank_sentences(limit: int):
    sentences, current = [], []
    for line in DATA.open(encoding="utf-8"):
        line = line.rstrip("\n")
        if not line:
            if current:
                sentences.append(current)
                current = []
            continue
        if line.startswith("#"):
            continue
        columns = line.split("\t")
        if "-" in columns[0] or "." in columns[0]:
            continue
        value = lambda text: None if text == "_" else text  # noqa: E731
        current.append({"text": columns[1], "lemma": value(columns[2]), "upos": value(columns[3]),
                        "xpos": value(columns[4]), "feats": value(columns[5])})
    if current:
        sentences.append(current)
    return sentences[:limit] if limit else sentences


def make_bundles(work: pathlib.Path) -> dict:
    import tagger_vocab
    from depparse_model import write_depparse_model
    from ner_model import write_ner_model
    from pos_model import write_pos_model

    vocabulary = tagger_vocab.from_treebank(DATA, limit=4000)
    vocabulary.pretrained += [f"zz{i:05d}" for i in range(50000 - len(vocabulary.pretrained))]
    paths = {kind: work / kind for kind in KINDS}
    write_pos_model(paths["pos"], seed=5, vocabulary=vocabulary)
    write_ner_model(paths["ner"], seed=6, vocabulary=vocabulary)
    write_depparse_model(paths["depparse"], seed=7, vocabulary=vocabulary)
    return paths


def child_output(process: subprocess.Popen):
    """The worker's output, its own resident peak in MB (its last "peak rss_kb") and the peak's parts (None
    from a bench program that does not report them)."""
    output, errors = process.communicate()
    if process.returncode != 0:
        sys.exit(f"worker failed ({process.returncode}):\n{output}\n{errors}")
    return output, int(re.findall(r"peak rss_kb=([0-9]+)", output)[-1]) / 1024.0, memory_parts(output)


def median_seconds(output: str) -> float:
    times = [float(m) for m in re.findall(r"run seconds=([0-9.]+)", output)]
    return statistics.median(times[1:] if len(times) > 1 else times)


def run_engine(build_dir, kind, bundle, sentences_file, threads, runs, mode):
    """Median seconds, peak MB, the peak's parts and the share of the core's peak reached (None where the
    bench program counts no work)."""
    process = subprocess.Popen([str(build_dir / "taggers_bench"), kind, str(bundle), str(sentences_file), str(threads),
                                str(runs), mode], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    output, peak, parts = child_output(process)
    seconds = median_seconds(output)
    work = re.search(r"work flops_per_run=([0-9.e+]+) peak_flops=([0-9.e+]+)", output)
    share = float(work.group(1)) / seconds / float(work.group(2)) if work else None
    return seconds, peak, parts, share


def run_reference(kind, bundle, sentences_file, threads, runs, mode):
    process = subprocess.Popen([sys.executable, __file__, "--reference-worker", kind, str(bundle), str(sentences_file),
                                str(threads), str(runs), mode], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    output, peak, parts = child_output(process)
    return median_seconds(output), peak, parts


def reference_worker(kind, bundle, sentences_file, threads, runs, mode) -> None:
    import torch

    torch.set_num_threads(int(threads))
    sentences = json.loads(pathlib.Path(sentences_file).read_text(encoding="utf-8"))
    texts = [[word["text"] for word in sentence] for sentence in sentences]
    memory = MemoryProbe(bundle)
    if kind == "pos":
        from reference.pos import POSTagger
        model = POSTagger(bundle)
        single, many, inputs = model.tag, model.tag_many, texts
    elif kind == "ner":
        from reference.ner import NERTagger
        model = NERTagger(bundle)
        single, many, inputs = model.tag, None, texts
    else:
        from reference.depparse import Parser
        model = Parser(bundle)
        single, many, inputs = model.parse, model.parse_many, sentences
    memory.loaded()
    for _ in range(int(runs)):
        start = time.perf_counter()
        if mode == "bulk" and many is not None:
            for begin in range(0, len(inputs), 20):
                many(inputs[begin:begin + 20])
        else:
            for sentence in inputs:
                single(sentence)
        print(f"run seconds={time.perf_counter() - start:.6f}")
    print(memory.report())
    print(f"peak rss_kb={memory.peak_kib()}")


def main() -> int:
    sys.stdout.reconfigure(line_buffering=True)
    if len(sys.argv) > 1 and sys.argv[1] == "--reference-worker":
        reference_worker(*sys.argv[2:8])
        return 0
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.environ.get("QUORVEL_BUILD_DIR", str(SOURCE / "build")))
    parser.add_argument("--runs", type=int, default=3, help="timed runs per side (after one warm-up run)")
    parser.add_argument("--threads", default=f"1,{os.cpu_count()}")
    parser.add_argument("--sentences", type=int, default=600, help="EWT development sentences (0: all 2001)")
    parser.add_argument("--only", default=",".join(KINDS))
    args = parser.parse_args()
    build_dir = pathlib.Path(args.build_dir).resolve()
    if not (build_dir / "taggers_bench").exists():
        sys.exit(f"no taggers_bench in {build_dir}: build the project first")

    import torch

    threads_list = [int(t) for t in args.threads.split(",")]
    with tempfile.TemporaryDirectory(prefix="taggers_bench_") as tmp:
        work = pathlib.Path(tmp)
        sentences = treebank_sentences(args.sentences)
        words = sum(len(s) for s in sentences)
        sentences_file = work / "sentences.json"
        sentences_file.write_text(json.dumps(sentences, ensure_ascii=False), encoding="utf-8")
        bundles = make_bundles(work)
        print(f"sentences: {DATA.name}, first {len(sentences)} sentences, {words} words")
        print("models: random weights; word embedding 75 (entity tagger 100), pretrained 100-d over 50000 rows, "
              "character LSTM 100, hidden 200 (parser 400), two layers, biaffine 400/100")
        print(f"machine: {os.cpu_count()} cores, torch {torch.__version__}, intra-op threads measured: "
              f"{', '.join(map(str, threads_list))}")
        lines = []
        for kind in args.only.split(","):
            fields = []
            ratios = []
            for threads in threads_list:
                for mode in ("process",) if kind == "ner" else ("process", "bulk"):
                    engine_s, engine_mb, engine_parts, share = run_engine(build_dir, kind, bundles[kind], sentences_file,
                                                                   threads, args.runs + 1, mode)
                    eager_s, eager_mb, eager_parts = run_reference(kind, bundles[kind], sentences_file, threads,
                                                                   args.runs + 1, mode)
                    ratio = eager_s / engine_s
                    ratios.append(ratio)
                    print(f"{kind:8s} {mode:7s} threads={threads}: engine {words / engine_s:,.0f} words/s "
                          f"(peak {engine_mb:.0f} MB), eager {words / eager_s:,.0f} words/s "
                          f"(peak {eager_mb:.0f} MB), x{ratio:.2f}"
                          + (f", {100 * share:.0f}% of the core's peak" if share is not None else ""))
                    print(f"{'':8s} {'':7s} engine {describe_parts(engine_parts)}")
                    print(f"{'':8s} {'':7s} eager  {describe_parts(eager_parts)}")
                    tag = f"{mode}_{threads}t"
                    fields += [f"words_per_s_{tag}={words / engine_s:.0f}",
                               f"eager_words_per_s_{tag}={words / eager_s:.0f}", f"x_vs_eager_{tag}={ratio:.2f}",
                               f"peak_mb_{tag}={engine_mb:.0f}", f"eager_peak_mb_{tag}={eager_mb:.0f}"]
                    if share is not None:
                        fields.append(f"peak_share_{tag}={share:.2f}")
                    fields += part_fields(engine_parts, tag) + part_fields(eager_parts, tag, "eager_")
            lines.append(f"bench {kind}: " + " ".join(fields) + f" x_vs_eager={min(ratios):.2f}")
        for line in lines:
            print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
