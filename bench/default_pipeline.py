#!/usr/bin/env python3
"""Words per second of the default pipeline "tokenize,mwt,pos,lemma,depparse" against the chain of the eager
references of the same five models, and of the pipeline shared by eight Python threads against one.

The text is the raw text of the first paragraphs of the EWT development treebank (its "# text" lines, one
paragraph each). One model directory of random-weight bundles (tests/support/default_pipeline_model.py,
tagger and parser at realistic sizes with vocabularies from the treebank) serves both sides. Each side runs
in its own process at the same intra-op thread count, 1 and then all cores, and reports the median of
several runs, its peak resident memory (its own high-water mark: the whole process, models loaded) and the
peak's parts (bench/timing.py: base, model files mapped, packed copies, working memory). Forms:

- "process": the whole text as one document (every stage works sentence by sentence);
- "bulk": one document per paragraph through the batch form (the eager chain annotates paragraph by
  paragraph in both);
- "treebank": the treebank's own sentences and tokens (multi-word tokens marked for expansion, MISC
  "MWT=Yes", as the tokenizer marks them; no tags, lemmas or heads) as documents of 20 sentences through
  the mwt, pos, lemma and depparse stages, one document at a time, with a second model directory whose
  tagger and parser carry forward and backward character language models (hidden --charlm-hidden,
  embedding 100, one layer) in place of their character LSTMs, the same pair in both, as a language's
  packages share one pretrained pair; the eager chain annotates each document
  through the batch forms of its references. On the first documents both sides' lemmas, tags, heads and
  relations are compared;
- "threads": the engine only, at one intra-op thread: eight Python threads share one pipeline over the
  paragraphs (one document each, taken from one shared queue), against one thread in its own process; the
  eight threads' own time is split into on a core, waiting for a core (other work on the machine) and
  asleep (the interpreter lock or a lock in the engine).

    python3 bench/default_pipeline.py [--build-dir build] [--runs 3] [--threads 1,8] [--paragraphs 300]
        [--forms process,bulk,treebank,threads] [--treebank-sentences 40] [--charlm-hidden 1024]

The eager chain of the process and bulk forms takes most of the time (some tens of words per second, so
minutes per run at 300 paragraphs); fewer --paragraphs or a choice of --forms make a shorter run.

Last line: bench default_pipeline: ... x_vs_eager=R (R: the smallest ratio of the process and bulk forms)
"""
from __future__ import annotations

import argparse
import concurrent.futures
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

from timing import MemoryProbe, describe_parts, memory_parts, part_fields, thread_schedule  # noqa: E402

DATA = SOURCE.parent / "shared" / "data" / "ud" / "en_ewt-ud-dev.conllu"
SENTENCES_PER_DOCUMENT = 20
CHECKED_DOCUMENTS = 3
PYTHON_THREADS = 8
FORMS = ("process", "bulk", "treebank", "threads")


def paragraphs(limit: int):
    lines = [line[len("# text = "):].rstrip("\n") for line in DATA.open(encoding="utf-8")
             if line.startswith("# text = ")]
    return lines[:limit] if limit else lines


def treebank_documents(limit: int):
    """The treebank's sentences as token lists ({"text"}, plus "misc": "MWT=Yes" for a multi-word token, whose
    words are left out), in documents of SENTENCES_PER_DOCUMENT sentences."""
    sentences, current, inside_until = [], [], 0
    for line in DATA.open(encoding="utf-8"):
        line = line.rstrip("\n")
        if not line:
            if current:
                sentences.append(current)
            current, inside_until = [], 0
            continue
        if line.startswith("#"):
            continue
        columns = line.split("\t")
        if "." in columns[0]:
            continue
        if "-" in columns[0]:
            current.append({"text": columns[1], "misc": "MWT=Yes"})
            inside_until = int(columns[0].split("-")[1])
        elif int(columns[0]) > inside_until:
            current.append({"text": columns[1]})
    if current:
        sentences.append(current)
    sentences = sentences[:limit] if limit else sentences
    return [sentences[k:k + SENTENCES_PER_DOCUMENT] for k in range(0, len(sentences), SENTENCES_PER_DOCUMENT)]


def child(arguments, env=None):
    """Median seconds, the worker's own resident peak in MB (its last "peak rss_kb"), its word count, the
    peak's parts and the worker's output."""
    process = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    output, errors = process.communicate()
    if process.returncode != 0:
        sys.exit(f"worker failed:\n{output}\n{errors}")
    times = [float(m) for m in re.findall(r"run seconds=([0-9.]+)", output)]
    words = int(re.findall(r"words=([0-9]+)", output)[-1])
    peak = int(re.findall(r"peak rss_kb=([0-9]+)", output)[-1]) / 1024.0
    return statistics.median(times[1:] if len(times) > 1 else times), peak, words, memory_parts(output), output


def schedule_shares(output: str):
    """The shares of the threads' own time on a core, waiting for a core and asleep, over the timed runs of a
    threads worker (after its warm-up run)."""
    runs = [[float(value) for value in found] for found in
            re.findall(r"thread_s=([0-9.]+) on_core_s=([0-9.]+) core_wait_s=([0-9.]+)", output)]
    runs = runs[1:] if len(runs) > 1 else runs
    elapsed, on_core, core_wait = (sum(run[k] for run in runs) for k in range(3))
    elapsed = max(elapsed, 1e-9)
    return on_core / elapsed, core_wait / elapsed, max(0.0, elapsed - on_core - core_wait) / elapsed


def bundle_path(model_dir, name: str) -> pathlib.Path:
    return pathlib.Path(model_dir) / "1.14.0" / "en" / f"{name}_random"


def word_rows(sentences):
    """What both sides are compared on, per sentence and word."""
    return [[[w["text"], w["lemma"], w["upos"], w["xpos"], w["feats"], w["head"], w["deprel"]] for w in sentence]
            for sentence in sentences]


def engine_worker(model_dir, input_file, threads, runs, mode, out_file) -> None:
    import torch

    torch.set_num_threads(int(threads))
    import quorvel._quorvel as q

    if mode == "treebank":
        documents = json.loads(pathlib.Path(input_file).read_text(encoding="utf-8"))
        memory = MemoryProbe(model_dir)
        stages = [q.MWTProcessor(bundle_path(model_dir, "mwt")), q.POSProcessor(bundle_path(model_dir, "pos")),
                  q.LemmaProcessor(bundle_path(model_dir, "lemma")),
                  q.DepparseProcessor(bundle_path(model_dir, "depparse"))]
    else:
        text = pathlib.Path(input_file).read_text(encoding="utf-8")
        memory = MemoryProbe(model_dir)
        pipeline = q.Pipeline("en", model_dir=model_dir)
    memory.loaded()
    for _ in range(int(runs)):
        if mode == "treebank":
            # Documents are made before the clock starts, as the eager side gets its token lists ready-made.
            inputs = [q.Document.from_dict([[dict(token, id=k + 1) for k, token in enumerate(sentence)]
                                            for sentence in document]) for document in documents]
            start = time.perf_counter()
            results = []
            for document in inputs:
                for stage in stages:
                    document = stage.process(document)
                results.append(document)
        else:
            start = time.perf_counter()
            results = pipeline.bulk_process(text.split("\n\n")) if mode == "bulk" else [pipeline(text)]
        seconds = time.perf_counter() - start
        print(f"run seconds={seconds:.6f} words={sum(d.num_words for d in results)}")
    if mode == "treebank":
        checked = [word_rows([[dict(text=w.text, lemma=w.lemma, upos=w.upos, xpos=w.xpos, feats=w.feats, head=w.head,
                                    deprel=w.deprel) for w in s.words] for s in d.sentences])
                   for d in results[:CHECKED_DOCUMENTS]]
        pathlib.Path(out_file).write_text(json.dumps(checked), encoding="utf-8")
    print(memory.report())
    print(f"peak rss_kb={memory.peak_kib()}")


def reference_worker(model_dir, input_file, threads, runs, mode, out_file) -> None:
    import torch
    from reference.default_pipeline import DefaultPipeline

    torch.set_num_threads(int(threads))
    if mode == "treebank":
        documents = json.loads(pathlib.Path(input_file).read_text(encoding="utf-8"))
    else:
        texts = pathlib.Path(input_file).read_text(encoding="utf-8").split("\n\n")
    memory = MemoryProbe(model_dir)
    chain = DefaultPipeline(model_dir, tokenize=mode != "treebank")
    memory.loaded()
    for _ in range(int(runs)):
        start = time.perf_counter()
        if mode == "treebank":
            results = [chain.annotate_tokens(document) for document in documents]
            words = sum(len(sentence) for result in results for sentence in result)
        else:
            words = sum(len(sentence) for text in texts for sentence in chain.annotate(text))
        print(f"run seconds={time.perf_counter() - start:.6f} words={words}")
    if mode == "treebank":
        checked = [word_rows(result) for result in results[:CHECKED_DOCUMENTS]]
        pathlib.Path(out_file).write_text(json.dumps(checked), encoding="utf-8")
    print(memory.report())
    print(f"peak rss_kb={memory.peak_kib()}")


def threads_worker(model_dir, text_file, python_threads, runs) -> None:
    """One pipeline, its paragraphs taken one at a time from one shared iterator (whose steps the
    interpreter lock makes atomic) by `python_threads` threads; each thread drops its documents as it goes,
    as the single thread does: freeing a document holds the interpreter lock, and a pile freed at the end
    would run serially."""
    import torch

    torch.set_num_threads(1)
    import quorvel._quorvel as q

    texts = pathlib.Path(text_file).read_text(encoding="utf-8").split("\n\n")
    memory = MemoryProbe(model_dir)
    pipeline = q.Pipeline("en", model_dir=model_dir)
    memory.loaded()
    count = int(python_threads)

    def work(shared):
        words = 0
        begun, (on_core, core_wait) = time.perf_counter(), thread_schedule()
        for text in shared:
            words += pipeline.process(text).num_words
        ended, (on_core_end, core_wait_end) = time.perf_counter(), thread_schedule()
        return words, (ended - begun, on_core_end - on_core, core_wait_end - core_wait)

    with concurrent.futures.ThreadPoolExecutor(max_workers=count) as pool:
        for _ in range(int(runs)):
            shared = iter(texts)
            start = time.perf_counter()
            done = [work(shared)] if count == 1 else list(pool.map(work, [shared] * count))
            seconds = time.perf_counter() - start
            # The threads' own seconds: on a core, runnable but waiting for one, and asleep (the rest).
            elapsed, on_core, core_wait = (sum(times[k] for _, times in done) for k in range(3))
            print(f"run seconds={seconds:.6f} words={sum(words for words, _ in done)} thread_s={elapsed:.6f} "
                  f"on_core_s={on_core:.6f} core_wait_s={core_wait:.6f}")
    print(memory.report())
    print(f"peak rss_kb={memory.peak_kib()}")


def agreement(engine_file: pathlib.Path, eager_file: pathlib.Path):
    """The share of words on which both sides agree in everything compared, and per field."""
    engine = json.loads(engine_file.read_text(encoding="utf-8"))
    eager = json.loads(eager_file.read_text(encoding="utf-8"))
    names = ("text", "lemma", "upos", "xpos", "feats", "head", "deprel")
    same, total, fields = 0, 0, [0] * len(names)
    for document_a, document_b in zip(engine, eager, strict=True):
        for sentence_a, sentence_b in zip(document_a, document_b, strict=True):
            if len(sentence_a) != len(sentence_b):  # expanded differently: every word of it disagrees
                total += max(len(sentence_a), len(sentence_b))
                continue
            for a, b in zip(sentence_a, sentence_b):
                total += 1
                same += a == b
                for k in range(len(names)):
                    fields[k] += a[k] == b[k]
    return same / max(1, total), total, {name: n / max(1, total) for name, n in zip(names, fields)}


def write_model_dirs(work: pathlib.Path, forms, charlm_hidden: int):
    import tagger_vocab
    from default_pipeline_model import write_default_model_dir
    from tagger_encoder_parts import charlm_parts

    vocabulary = tagger_vocab.from_treebank(DATA, limit=4000)
    vocabulary.pretrained += [f"zz{i:05d}" for i in range(50000 - len(vocabulary.pretrained))]
    model_dir = write_default_model_dir(work / "models", vocabulary=vocabulary)
    charlm_dir = None
    if "treebank" in forms:
        characters = {ch for line in DATA.open(encoding="utf-8") if line[:1].isdigit()
                      for ch in line.split("\t")[1]}
        # One pair for both models, as a language's tagger and parser share their pretrained pair.
        charlm = charlm_parts(charlm_hidden, charlm_hidden, backward_layers=1, emb_dim=100, characters=characters,
                              contractive=True, seed=11)
        charlm_dir = write_default_model_dir(work / "models_charlm", vocabulary=vocabulary, charlm=charlm)
    return model_dir, charlm_dir


def main() -> int:
    sys.stdout.reconfigure(line_buffering=True)
    workers = {"--engine-worker": engine_worker, "--reference-worker": reference_worker,
               "--threads-worker": threads_worker}
    if len(sys.argv) > 1 and sys.argv[1] in workers:
        workers[sys.argv[1]](*sys.argv[2:])
        return 0
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.environ.get("QUORVEL_BUILD_DIR", str(SOURCE / "build")))
    parser.add_argument("--runs", type=int, default=3, help="timed runs per side (after one warm-up run)")
    parser.add_argument("--threads", default=f"1,{os.cpu_count()}")
    parser.add_argument("--paragraphs", type=int, default=300, help="EWT development paragraphs (0: all)")
    parser.add_argument("--forms", default=",".join(FORMS))
    parser.add_argument("--treebank-sentences", type=int, default=40,
                        help="EWT development sentences of the treebank form (0: all 2001)")
    parser.add_argument("--charlm-hidden", type=int, default=1024,
                        help="hidden size of the treebank form's character language models")
    args = parser.parse_args()
    forms = args.forms.split(",")
    module_dir = pathlib.Path(args.build_dir).resolve() / "python"
    if not list(module_dir.glob("quorvel/_quorvel*.so")):
        sys.exit(f"no extension module in {module_dir}: build the project first")

    import torch

    threads_list = [int(t) for t in args.threads.split(",")]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(module_dir), os.environ.get("PYTHONPATH", "")]))
    worker = [sys.executable, __file__]
    with tempfile.TemporaryDirectory(prefix="default_pipeline_bench_") as tmp:
        work = pathlib.Path(tmp)
        text_file = work / "ewt_dev.txt"
        text_file.write_text("\n\n".join(paragraphs(args.paragraphs)), encoding="utf-8")
        documents = treebank_documents(args.treebank_sentences)
        documents_file = work / "ewt_dev_documents.json"
        documents_file.write_text(json.dumps(documents, ensure_ascii=False), encoding="utf-8")
        model_dir, charlm_dir = write_model_dirs(work, forms, args.charlm_hidden)
        print(f"text: {DATA.name}, first {args.paragraphs or 'all'} '# text' paragraphs")
        print("models: random weights; tokenizer, expander and lemmatizer of tests/support/seq2seq_models.py; "
              "tagger and parser at word embedding 75, pretrained 100-d over 50000 rows, character LSTM 100, "
              "hidden 200 and 400, two layers, biaffine 400/100")
        if charlm_dir is not None:
            sentences = sum(len(document) for document in documents)
            tokens = sum(len(sentence) for document in documents for sentence in document)
            marked = sum("misc" in token for document in documents for sentence in document for token in sentence)
            print(f"treebank form: first {sentences} sentences of {DATA.name} in {len(documents)} documents of "
                  f"{SENTENCES_PER_DOCUMENT}, {tokens} tokens ({marked} multi-word); tagger and parser with "
                  f"forward and backward character language models of hidden {args.charlm_hidden}, embedding "
                  f"100, one layer (in place of the character LSTM), the same pair in both")
        print(f"machine: {os.cpu_count()} cores, torch {torch.__version__}, intra-op threads measured: "
              f"{', '.join(map(str, threads_list))}")
        fields, ratios, treebank_ratios, agreed = [], [], [], None
        for threads in threads_list:
            for mode in [form for form in ("process", "bulk", "treebank") if form in forms]:
                treebank = mode == "treebank"
                directory = charlm_dir if treebank else model_dir
                rest = [str(directory), str(documents_file if treebank else text_file), str(threads),
                        str(args.runs + 1), mode]
                engine_s, engine_mb, words, engine_parts, _ = child(
                    worker + ["--engine-worker"] + rest + [str(work / "engine_checked.json")], env)
                eager_s, eager_mb, eager_words, eager_parts, _ = child(
                    worker + ["--reference-worker"] + rest + [str(work / "eager_checked.json")])
                ratio = eager_s / engine_s
                (treebank_ratios if treebank else ratios).append(ratio)
                print(f"{mode:8s} threads={threads}: engine {words / engine_s:,.0f} words/s (peak {engine_mb:.0f} MB), "
                      f"eager {eager_words / eager_s:,.0f} words/s (peak {eager_mb:.0f} MB), x{ratio:.2f}")
                print(f"{'':8s} engine {describe_parts(engine_parts)}")
                print(f"{'':8s} eager  {describe_parts(eager_parts)}")
                if treebank:
                    share, total, per_field = agreement(work / "engine_checked.json", work / "eager_checked.json")
                    agreed = share if agreed is None else min(agreed, share)
                    print(f"{'':8s} first {min(CHECKED_DOCUMENTS, len(documents))} documents, {total} words: "
                          f"both sides agree on "
                          f"{share:.1%} (" + ", ".join(f"{k} {v:.1%}" for k, v in per_field.items()) + ")")
                tag = f"{mode}_{threads}t"
                fields += [f"words_per_s_{tag}={words / engine_s:.0f}",
                           f"eager_words_per_s_{tag}={eager_words / eager_s:.0f}", f"x_vs_eager_{tag}={ratio:.2f}",
                           f"peak_mb_{tag}={engine_mb:.0f}", f"eager_peak_mb_{tag}={eager_mb:.0f}"]
                fields += part_fields(engine_parts, tag) + part_fields(eager_parts, tag, "eager_")
        if treebank_ratios:
            fields += [f"x_vs_eager_treebank={min(treebank_ratios):.2f}", f"agree_treebank={agreed:.3f}"]
        if "threads" in forms:
            results = {}
            for count, name in ((1, "one_thread"), (PYTHON_THREADS, "eight_threads")):
                results[name] = child(worker + ["--threads-worker", str(model_dir), str(text_file), str(count),
                                                str(args.runs + 1)], env)
            (one_s, one_mb, words, one_parts, _), (eight_s, eight_mb, _, eight_parts, eight_output) = \
                results.values()
            print(f"threads  intra-op 1: one Python thread {words / one_s:,.0f} words/s (peak {one_mb:.0f} MB), "
                  f"{PYTHON_THREADS} threads {words / eight_s:,.0f} words/s (peak {eight_mb:.0f} MB), "
                  f"x{one_s / eight_s:.2f}")
            print(f"{'':8s} one    {describe_parts(one_parts)}")
            print(f"{'':8s} eight  {describe_parts(eight_parts)}")
            # On a machine busy with other work the eight threads wait for cores; only their sleep is their own
            # waiting (the interpreter lock, a lock in the engine).
            on_core, core_wait, asleep = schedule_shares(eight_output)
            print(f"{'':8s} eight threads' own time: on a core {on_core:.0%}, waiting for a core {core_wait:.0%}, "
                  f"asleep {asleep:.0%}")
            fields += [f"one_thread_s={one_s:.4f}", f"eight_threads_s={eight_s:.4f}",
                       f"words_per_s_one_thread_1t={words / one_s:.0f}",
                       f"words_per_s_eight_threads_1t={words / eight_s:.0f}",
                       f"peak_mb_one_thread_1t={one_mb:.0f}", f"peak_mb_eight_threads_1t={eight_mb:.0f}"]
            fields += part_fields(one_parts, "one_thread_1t") + part_fields(eight_parts, "eight_threads_1t")
            fields += [f"eight_threads_on_core={on_core:.2f}", f"eight_threads_core_wait={core_wait:.2f}",
                       f"eight_threads_asleep={asleep:.2f}", f"x_vs_one_thread={one_s / eight_s:.2f}"]
        last = f" x_vs_eager={min(ratios):.2f}" if ratios else ""
        print("bench default_pipeline: " + " ".join(fields) + last)
    return 0


if __name__ == "__main__":
    sys.exit(main())
