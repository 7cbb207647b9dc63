#!/usr/bin/env python3
"""Sentences per second of the sentiment classifier and the constituency parser against their eager PyTorch
references, on the sentences of the EWT development treebank.

Random-weight bundles of realistic size whose vocabularies are the treebank's word forms serve both sides:
sentiment with 100-d word vectors, full-width filters 3, 4 and 5 of 100 channels, a 2 x 10 filter and two
hidden layers, classified under the default word budget of 5000; constituency with hidden size 256 (and
optionally 512), two LSTM layers, universal tags and a small transition table, parsed as one list. Each side
runs in its own process at the same intra-op thread count and reports the median of several runs after a
warm-up run; both print a checksum of their results (class sum, UTF-8 length of the bracketed trees).

    python3 bench/sentence_models.py [--build-dir build] [--runs 3] [--threads 1] [--parse-sentences 150] [--hidden 256,512]

The engine side is the sentence_bench executable of the build tree.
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


def _treebank() -> pathlib.Path:
    """The shared treebank beside the checkout, or beside the main checkout when this is a linked worktree."""
    candidates = [SOURCE.parent / "shared"]
    try:
        common = subprocess.run(["git", "-C", str(SOURCE), "rev-parse", "--path-format=absolute", "--git-common-dir"],
                                capture_output=True, text=True, check=True).stdout.strip()
        candidates.append(pathlib.Path(common).parent.parent / "shared")
    except (OSError, subprocess.CalledProcessError):
        pass
    for root in candidates:
        path = root / "data" / "ud" / "en_ewt-ud-dev.conllu"
        if path.exists():
            return path
    sys.exit("the EWT development treebank (shared/data/ud/en_ewt-ud-dev.conllu) was not found")


DATA = None


def treebank_sentences():
    """(words, universal tags) of every sentence: regular words only."""
    global DATA
    import subword_models

    DATA = DATA or _treebank()
    treebank = subword_models.read_ewt(DATA)
    return list(zip(treebank.sentences, treebank.upos))


def write_sentences(path: pathlib.Path, sentences) -> None:
    with path.open("w", encoding="utf-8") as out:
        for words, tags in sentences:
            out.write("\t".join(words) + "\n" + "\t".join(tags) + "\n")


def read_sentences(path):
    lines = pathlib.Path(path).read_text(encoding="utf-8").split("\n")
    return [(lines[k].split("\t"), lines[k + 1].split("\t")) for k in range(0, len(lines) - 1, 2)]


def make_bundles(work: pathlib.Path, sentences, hidden_sizes):
    import sentence_models as models

    forms = []
    seen = set()
    for words, _ in sentences:
        for word in words:
            if word not in seen:
                seen.add(word)
                forms.append(word)
    out = {}
    sentiment = models.sentiment_options(words=forms)
    models.write_sentiment(work / "sentiment", sentiment, 11)
    # Random filters give every sentence a similar offset: centre the class scores on a sample, so that the
    # classes (and the checksum) vary.
    from reference.sentiment import Sentiment

    mean = Sentiment(work / "sentiment").batch_logits([words for words, _ in sentences[:300]]).mean(0).numpy()
    last = f"fc_layers.{len(sentiment['fc_shapes'])}.bias"
    models.write_sentiment(work / "sentiment", sentiment, 11,
                           edit_tensors=lambda t: t.__setitem__(last, t[last] - mean.astype(t[last].dtype)))
    out["sentiment"] = work / "sentiment"
    for hidden in hidden_sizes:
        options = models.constituency_options(words=forms, hidden=hidden, transition_hidden=hidden // 2,
                                              output_hidden=(hidden,))
        models.write_constituency(work / f"constituency_{hidden}", options, 12)
        out[f"constituency_{hidden}"] = work / f"constituency_{hidden}"
    return out


def run(command):
    process = subprocess.run(command, capture_output=True, text=True)
    if process.returncode != 0:
        sys.exit(f"worker failed ({process.returncode}):\n{process.stdout}\n{process.stderr}")
    times = [float(m) for m in re.findall(r"run seconds=([0-9.]+)", process.stdout)]
    checks = set(re.findall(r"check=(\d+)", process.stdout))
    return statistics.median(times[1:] if len(times) > 1 else times), ",".join(sorted(checks))


def reference_worker(model, bundle, sentences_file, threads, runs) -> None:
    import torch

    torch.set_num_threads(int(threads))
    sentences = read_sentences(sentences_file)
    if model == "sentiment":
        from reference.sentiment import Sentiment

        reference = Sentiment(bundle)
        work = lambda: sum(reference.classify_many([words for words, _ in sentences], 5000))  # noqa: E731
    else:
        from reference.constituency import Constituency

        reference = Constituency(bundle)
        work = lambda: sum(len(reference.parse(words, tags).encode("utf-8")) for words, tags in sentences)  # noqa: E731
    for _ in range(int(runs)):
        start = time.perf_counter()
        check = work()
        print(f"run seconds={time.perf_counter() - start:.6f} check={check}")


def main() -> int:
    sys.stdout.reconfigure(line_buffering=True)
    if len(sys.argv) > 1 and sys.argv[1] == "--reference-worker":
        reference_worker(*sys.argv[2:7])
        return 0
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.environ.get("QUORVEL_BUILD_DIR", str(SOURCE / "build")))
    parser.add_argument("--runs", type=int, default=3, help="timed runs per side (after one warm-up run)")
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--parse-sentences", type=int, default=150,
                        help="sentences parsed per run (the eager parser takes seconds per hundred)")
    parser.add_argument("--hidden", default="256", help="comma-separated hidden sizes of the parsers")
    args = parser.parse_args()
    build_dir = pathlib.Path(args.build_dir).resolve()
    exe = build_dir / "sentence_bench"
    if not exe.exists():
        sys.exit(f"no sentence_bench in {build_dir}: build the project first")

    import torch

    sentences = treebank_sentences()
    hidden_sizes = [int(h) for h in args.hidden.split(",")]
    with tempfile.TemporaryDirectory(prefix="sentence_bench_") as tmp:
        work = pathlib.Path(tmp)
        bundles_made = make_bundles(work, sentences, hidden_sizes)
        all_file = work / "all.txt"
        write_sentences(all_file, sentences)
        parse_file = work / "parse.txt"
        write_sentences(parse_file, sentences[:args.parse_sentences])
        words = sum(len(w) for w, _ in sentences)
        print(f"sentences: {DATA.name}, {len(sentences)} sentences, {words} words; parsing the first "
              f"{min(args.parse_sentences, len(sentences))}")
        print(f"machine: {os.cpu_count()} cores, torch {torch.__version__}, intra-op threads {args.threads}")
        runs = str(args.runs + 1)
        lines = []
        jobs = [("sentiment", "sentiment", all_file, len(sentences))]
        jobs += [("constituency", f"constituency_{h}", parse_file, min(args.parse_sentences, len(sentences)))
                 for h in hidden_sizes]
        for model, name, sentence_file, count in jobs:
            bundle = bundles_made[name]
            engine_s, engine_check = run([str(exe), model, str(bundle), str(sentence_file), str(args.threads), runs])
            eager_s, eager_check = run([sys.executable, __file__, "--reference-worker", model, str(bundle),
                                        str(sentence_file), str(args.threads), runs])
            ratio = eager_s / engine_s
            print(f"{name}: engine {count / engine_s:,.1f} sentences/s (check {engine_check}), eager "
                  f"{count / eager_s:,.1f} sentences/s (check {eager_check}), x{ratio:.2f}")
            # The first parser's figures carry the plain keys; further hidden sizes are suffixed.
            suffix = "" if model == "sentiment" or name == jobs[1][1] else f"_h{name.split('_')[1]}"
            sizes = "" if model == "sentiment" or suffix else f"hidden={name.split('_')[1]} "
            lines.append((model, f"{sizes}sentences_per_s{suffix}={count / engine_s:.1f} "
                                 f"eager_sentences_per_s{suffix}={count / eager_s:.1f} "
                                 f"x_vs_eager{suffix}={ratio:.2f}"))
        for model in ("sentiment", "constituency"):
            print(f"bench {model}: threads={args.threads} " + " ".join(text for m, text in lines if m == model))
    return 0


if __name__ == "__main__":
    sys.exit(main())
