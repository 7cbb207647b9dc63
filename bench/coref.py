#!/usr/bin/env python3
"""Words per second of coreference on multi-sentence EWT development documents: CorefPlan.resolve of the
module of the build tree against the eager reference (tests/support/reference/coref.py) over the same
bundle, with peak memory.

The bundle has realistic sizes: MiniLM as transformer (6 layers, hidden 384, windows of 512 subwords), 50
candidates per word, a pair layer of 1024, singletons, speakers and zero anaphora, random weights
calibrated so that a share of the words link (tests/support/coref_model.py). The engine runs its compiled
package, the reference the eager twin of the same weights. Whole documents go in, from subwords to
clusters, spans and zero words. Each side runs in its own process at the same intra-op thread count, once
to warm up, then --runs times; medians are reported. Peak memory is the worker's resident high-water mark
during its runs above what it held before them (models loaded), and the parts of its whole peak
(bench/timing.py: base, model files mapped, packed copies, working memory; the engine's model files are
the bundle and the library its compiled package unpacks, the eager side's the bundle and MiniLM's weights).

    python3 bench/coref.py [--build-dir build/test] [--runs 3] [--words 4000] [--threads 1]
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

# The workers import the bundle writer's modules and with them numpy, whose team of BLAS threads was seen
# spinning beside the measured thread.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

SOURCE = pathlib.Path(__file__).resolve().parents[1]
SUPPORT = SOURCE / "tests" / "support"
sys.path.insert(0, str(SUPPORT))
sys.path.insert(0, str(SOURCE / "bench"))

from timing import MemoryProbe, describe_parts, memory_parts, part_fields  # noqa: E402


def documents_of(words_wanted: int):
    import coref_model as cm

    documents, words = [], 0
    for document in cm.ewt_documents():
        if words >= words_wanted:
            break
        documents.append(cm.flat_words(document, speakers=True))
        words += len(documents[-1][0])
    return documents, words


def worker(side, bundle_dir, build_dir, threads, runs, words_wanted) -> None:
    """One side: loads its model after the documents are read, runs once to warm up and then `runs` times."""
    sys.path.insert(0, str(pathlib.Path(build_dir) / "python"))
    import torch

    torch.set_num_threads(int(threads))
    import transformer_packages as tp

    documents, _ = documents_of(int(words_wanted))
    if side == "engine":
        import quorvel._quorvel as q

        # The compiled package is unpacked into the temporary directory and its weights mapped from there.
        unpacked = os.path.join(os.path.realpath(tempfile.gettempdir()), "aotinductor_")
        memory = MemoryProbe(bundle_dir, prefixes=[unpacked])
        model = q.CorefPlan(pathlib.Path(bundle_dir))
    else:
        from reference.coref import Coref

        memory = MemoryProbe(bundle_dir, tp._minilm_dir())
        model = Coref(pathlib.Path(bundle_dir), tp.minilm_model().encode_ids)
    memory.loaded()
    for _ in range(int(runs) + 1):
        start = time.perf_counter()
        for w, ids, speakers in documents:
            model.resolve(w, ids, speakers)
        print(f"run seconds={time.perf_counter() - start:.6f}", flush=True)
    print(f"peak_above_start kb={memory.run_peak_above_loaded_kib()}")
    print(memory.report())


def run_side(side, bundle_dir, build_dir, threads, runs, words_wanted):
    """Median seconds (warm-up run left out), peak above the loaded state in MiB, and the peak's parts."""
    completed = subprocess.run([sys.executable, __file__, "--worker", side, str(bundle_dir), str(build_dir),
                                str(threads), str(runs), str(words_wanted)], capture_output=True, text=True)
    if completed.returncode != 0:
        sys.exit(f"{side} worker failed ({completed.returncode}):\n{completed.stdout}\n{completed.stderr}")
    times = [float(m) for m in re.findall(r"run seconds=([0-9.]+)", completed.stdout)]
    above = int(re.findall(r"peak_above_start kb=([0-9]+)", completed.stdout)[-1]) / 1024.0
    return statistics.median(times[1:]), above, memory_parts(completed.stdout)


def main() -> int:
    sys.stdout.reconfigure(line_buffering=True)
    if len(sys.argv) > 1 and sys.argv[1] == "--worker":
        worker(*sys.argv[2:8])
        return 0
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.environ.get("QUORVEL_BUILD_DIR", str(SOURCE / "build" / "test")))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--words", type=int, default=4000, help="documents are taken in order up to this many words")
    parser.add_argument("--threads", type=int, default=1)
    args = parser.parse_args()
    build_dir = pathlib.Path(args.build_dir).resolve()

    import torch

    import coref_model as cm

    bundle_dir = build_dir / "bench" / "coref_minilm"
    cm.write_minilm_coref(bundle_dir, cache=build_dir / "fixtures" / "transformer" / "packages")
    documents, words = documents_of(args.words)
    sentences = sum(ids[-1] + 1 for _, ids, _ in documents)
    longest = max(len(w) for w, _, _ in documents)

    print(f"text: {cm.EWT_DEV.name}, first {len(documents)} documents, {sentences} sentences, {words} words "
          f"(longest document {longest} words)")
    print("model: MiniLM transformer (hidden 384, windows of 512), rough_k 50, pair layer 1024, singletons, "
          "speakers, zero anaphora")
    print(f"machine: {os.cpu_count()} cores, torch {torch.__version__}, intra-op threads {args.threads}")
    engine_s, engine_peak, engine_parts = run_side("engine", bundle_dir, build_dir, args.threads, args.runs,
                                                   args.words)
    eager_s, eager_peak, eager_parts = run_side("eager", bundle_dir, build_dir, args.threads, args.runs, args.words)
    ratio = eager_s / engine_s
    print(f"engine {words / engine_s:,.0f} words/s (peak +{engine_peak:.0f} MiB), "
          f"eager {words / eager_s:,.0f} words/s (peak +{eager_peak:.0f} MiB), x{ratio:.2f}")
    print(f"engine {describe_parts(engine_parts)}")
    print(f"eager  {describe_parts(eager_parts)}")
    parts = part_fields(engine_parts) + part_fields(eager_parts, prefix="eager_")
    print(f"bench coref: words_per_s={words / engine_s:.0f} eager_words_per_s={words / eager_s:.0f} "
          f"peak_mib={engine_peak:.0f} eager_peak_mib={eager_peak:.0f} threads={args.threads} "
          + " ".join(parts) + f" x_vs_eager={ratio:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
