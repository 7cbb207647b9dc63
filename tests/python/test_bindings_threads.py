"""Threads sharing one pipeline: processing releases the interpreter lock, and the
stages are immutable, so eight threads get what one thread gets."""
import concurrent.futures
import random

import pytest

import quorvel._quorvel as q


@pytest.fixture(scope="module")
def tokenize_pipeline(tmp_path_factory):
    try:
        import tokenize_model
        model_dir = tokenize_model.write_tokenize_model_dir(tmp_path_factory.mktemp("models"))
    except (ImportError, FileNotFoundError, AttributeError) as error:
        pytest.skip(f"no tokenizer fixture to make a tokenize bundle with: {error}")
    try:
        pipeline = q.Pipeline("en", "tokenize", model_dir=model_dir)
    except q.ProcessorNotImplementedError as error:
        pytest.skip(f"the tokenize stage cannot load bundles yet: {error}")
    # Eight callers each running LibTorch's whole intra-op pool would only fight over
    # the cores; one intra-op thread per call keeps the test quick on a busy machine.
    import torch
    threads = torch.get_num_threads()
    torch.set_num_threads(1)
    yield pipeline
    torch.set_num_threads(threads)


def texts(count):
    rng = random.Random(7)
    words = "the cat sat on a mat in New York and Mr. Smith said don't e-mail me at 5 p.m. today".split()
    out = []
    for _ in range(count):
        paragraphs = [" ".join(rng.choice(words) for _ in range(rng.randint(3, 20))) + "."
                      for _ in range(rng.randint(1, 2))]
        out.append("\n\n".join(paragraphs))
    return out


def summary(document):
    return (document.text, document.lang, [s.text for s in document.sentences], document.to_dict())


def test_eight_threads_get_what_one_thread_gets(tokenize_pipeline):
    inputs = texts(48)
    expected = [summary(tokenize_pipeline(text)) for text in inputs]
    assert any(len(s[2]) > 0 for s in expected)

    def run(offset):
        # Each thread walks all texts from its own starting point.
        order = inputs[offset:] + inputs[:offset]
        return [summary(tokenize_pipeline.process(text)) for text in order]

    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(run, [6 * k for k in range(8)]))
    for k, result in enumerate(results):
        offset = 6 * k
        assert result == expected[offset:] + expected[:offset]


def test_threads_share_bulk_processing(tokenize_pipeline):
    inputs = texts(24)
    expected = [summary(d) for d in tokenize_pipeline.bulk_process(inputs)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(lambda _: [summary(d) for d in tokenize_pipeline.process_many(inputs)], range(8)))
    assert all(result == expected for result in results)


# Runs in a fresh interpreter, where no intra-op count has been chosen unless the scenario chooses one.
_THREAD_COUNTS = r"""
import json, os, pathlib, sys, tempfile, threading
sys.path[:0] = [sys.argv[1], sys.argv[2]]
import torch
default = torch.get_num_threads()  # LibTorch's own count, before the engine is loaded
import quorvel._quorvel as q
import tokenize_model

scenario = sys.argv[3]
if scenario == "chosen_in_main":
    torch.set_num_threads(3)
with tempfile.TemporaryDirectory() as scratch:
    pipeline = q.Pipeline("en", "tokenize", model_dir=tokenize_model.write_tokenize_model_dir(scratch))
counts = {}

def run(name, choose=None):
    if choose:
        torch.set_num_threads(choose)
    before = torch.get_num_threads()
    pipeline.process("One sentence here. And another one.")
    counts[name] = [before, torch.get_num_threads()]

worker = threading.Thread(target=run, args=("worker",))
worker.start()
worker.join()
run("main")
chooser = threading.Thread(target=run, args=("worker_that_chose", 2))
chooser.start()
chooser.join()
counts["default"] = default
print(json.dumps(counts))
"""


@pytest.mark.parametrize("scenario", ["unchosen", "chosen_in_main", "chosen_in_environment"])
def test_an_inference_thread_gets_one_intra_op_thread_unless_the_caller_chose(scenario, build_dir):
    import json
    import os
    import pathlib
    import subprocess
    import sys

    env = {k: v for k, v in os.environ.items() if k not in ("OMP_NUM_THREADS", "MKL_NUM_THREADS")}
    if scenario == "chosen_in_environment":
        env["OMP_NUM_THREADS"] = "3"
    support = pathlib.Path(__file__).resolve().parents[1] / "support"
    done = subprocess.run([sys.executable, "-c", _THREAD_COUNTS, str(build_dir / "python"), str(support), scenario],
                          env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    counts = json.loads(done.stdout.strip().splitlines()[-1])
    # Each thread's count after its first inference; a count chosen by the caller stays, and a thread
    # that chose its own keeps it.
    expected = {"unchosen": 1, "chosen_in_main": 3, "chosen_in_environment": 3}[scenario]
    assert counts["worker"][1] == expected
    assert counts["main"][1] == expected
    assert counts["worker_that_chose"] == [2, 2]
    # Before their first inference the threads have the chosen count, else LibTorch's own: the engine
    # changes nothing at import or load, and one thread's first inference leaves the others alone. LibTorch's
    # own count is one thread per core available, so on a single core it is already 1 and only several cores
    # show the change.
    assert counts["worker"][0] == counts["main"][0] == (counts["default"] if scenario == "unchosen" else expected)
