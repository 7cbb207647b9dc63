#!/usr/bin/env python3
"""Words per second of coreference on multi-sentence EWT development documents: CorefPlan.resolve of the
module of the build tree against the eager reference (tests/support/reference/coref.py) over the same
bundle, with peak memory.

The bundle has realistic sizes: MiniLM as transformer (6 layers, hidden 384, windows of 512 subwords), 50
candidates per word, a pair layer of 1024, singletons, speakers and zero anaphora, random weights
calibrated so that a share of the words link (tests/support/coref_model.py). The engine runs its compiled
package, the reference the eager twin of the same weights. Whole documents go in, from subwords to
clusters, spans and zero words. Same process, same intra-op thread count; each side runs once to warm up,
then --runs times; medians are reported. Peak memory is the process's resident high-water mark during one
side's runs above what it held before them (reset between the sides).

    python3 bench/coref.py [--build-dir build/test] [--runs 3] [--words 4000] [--threads 1]
"""
from __future__ import annotations

import argparse
import os
import pathlib
import sys

SOURCE = pathlib.Path(__file__).resolve().parents[1]
SUPPORT = SOURCE / "tests" / "support"
sys.path.insert(0, str(SUPPORT))
sys.path.insert(0, str(SOURCE / "bench"))

from timing import peak_above_start, timed  # noqa: E402


def main() -> int:
    sys.stdout.reconfigure(line_buffering=True)
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.environ.get("QUORVEL_BUILD_DIR", str(SOURCE / "build" / "test")))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--words", type=int, default=4000, help="documents are taken in order up to this many words")
    parser.add_argument("--threads", type=int, default=1)
    args = parser.parse_args()
    build_dir = pathlib.Path(args.build_dir).resolve()
    sys.path.insert(0, str(build_dir / "python"))

    import torch

    torch.set_num_threads(args.threads)
    import coref_model as cm
    import quorvel._quorvel as q
    from reference.coref import Coref

    bundle_dir = build_dir / "bench" / "coref_minilm"
    _, eager_bert = cm.write_minilm_coref(bundle_dir, cache=build_dir / "fixtures" / "transformer" / "packages")
    plan = q.CorefPlan(bundle_dir)
    reference = Coref(bundle_dir, eager_bert.encode_ids)

    documents, words = [], 0
    for document in cm.ewt_documents():
        if words >= args.words:
            break
        documents.append(cm.flat_words(document, speakers=True))
        words += len(documents[-1][0])
    sentences = sum(ids[-1] + 1 for _, ids, _ in documents)
    longest = max(len(w) for w, _, _ in documents)

    def engine():
        for w, ids, speakers in documents:
            plan.resolve(w, ids, speakers)

    def eager():
        for w, ids, speakers in documents:
            reference.resolve(w, ids, speakers)

    print(f"text: {cm.EWT_DEV.name}, first {len(documents)} documents, {sentences} sentences, {words} words "
          f"(longest document {longest} words)")
    print("model: MiniLM transformer (hidden 384, windows of 512), rough_k 50, pair layer 1024, singletons, "
          "speakers, zero anaphora")
    print(f"machine: {os.cpu_count()} cores, torch {torch.__version__}, intra-op threads {torch.get_num_threads()}")
    engine_peak = peak_above_start(engine)
    eager_peak = peak_above_start(eager)
    engine_s = timed(engine, args.runs)
    eager_s = timed(eager, args.runs)
    ratio = eager_s / engine_s
    print(f"engine {words / engine_s:,.0f} words/s (peak +{engine_peak:.0f} MiB), "
          f"eager {words / eager_s:,.0f} words/s (peak +{eager_peak:.0f} MiB), x{ratio:.2f}")
    print(f"bench coref: words_per_s={words / engine_s:.0f} eager_words_per_s={words / eager_s:.0f} "
          f"peak_mib={engine_peak:.0f} eager_peak_mib={eager_peak:.0f} threads={torch.get_num_threads()} "
          f"x_vs_eager={ratio:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
