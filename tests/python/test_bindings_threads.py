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
