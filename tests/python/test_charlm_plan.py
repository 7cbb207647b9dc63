"""The character language model plan from Python, on the random-weight bundles of the fixtures."""
import gc
import json
import pathlib

import pytest

import quorvel._quorvel as q


@pytest.fixture(scope="module")
def charlm_dir(fixture_dir):
    path = fixture_dir / "charlm"
    if not (path / "reference.json").exists():
        pytest.skip("no character language model fixtures")
    return path


@pytest.fixture(scope="module")
def reference(charlm_dir):
    return json.loads((charlm_dir / "reference.json").read_text(encoding="utf-8"))


@pytest.fixture(autouse=True, scope="module")
def one_thread():
    import torch
    threads = torch.get_num_threads()
    torch.set_num_threads(1)
    yield
    torch.set_num_threads(threads)


@pytest.mark.parametrize("model", ["forward", "backward", "float64", "mixed"])
def test_encode_agrees_with_the_reference(charlm_dir, reference, model):
    plan = q.CharLMPlan(charlm_dir / model)
    expected = reference[model]
    assert plan.is_forward is expected["forward"]
    assert plan.hidden_size == expected["hidden_size"]
    for words, vectors in zip(expected["sentences"][:20], expected["vectors"][:20]):
        got = plan.encode(words)
        assert len(got) == len(vectors)
        for row, want in zip(got, vectors):
            assert len(row) == plan.hidden_size
            assert max(abs(a - b) for a, b in zip(row, want)) <= 1e-5
    assert plan.encode([]) == []


def test_arguments(charlm_dir):
    path = charlm_dir / "forward"
    assert q.CharLMPlan(str(path)).hidden_size == 12
    assert q.CharLMPlan(bytes(path), verify_checksums=True).hidden_size == 12
    assert q.CharLMPlan(bundle_path=path, verify_checksums=False).is_forward
    for bad in ({"bundle_path": None}, {"bundle_path": path, "verify_checksums": 1}):
        with pytest.raises(TypeError):
            q.CharLMPlan(**bad)
    plan = q.CharLMPlan(path)
    with pytest.raises(TypeError):
        plan.encode("word")
    assert len(plan.encode(("a", "b"))) == 2


def test_errors(charlm_dir, tmp_path):
    with pytest.raises(q.CharLMModelError) as raised:
        q.CharLMPlan(charlm_dir / "errors" / "wrong_processor")
    assert str(raised.value) == "expected a forward/backward_charlm bundle, got 'pos'"
    # A malformed assets file is not converted: the JSON error reaches Python as RuntimeError.
    with pytest.raises(RuntimeError) as raised:
        q.CharLMPlan(charlm_dir / "errors" / "malformed_assets")
    assert type(raised.value) is RuntimeError
    assert str(raised.value) == "unexpected end of JSON at JSON byte 11"
    with pytest.raises(q.ModelBundleError):
        q.CharLMPlan(tmp_path / "missing")
    with pytest.raises(TypeError):
        q.CharLMPlan(charlm_dir / "forward").encode(["ok", "\ud800"])  # not encodable as UTF-8


def test_bundle_keeps_the_plan_alive(charlm_dir):
    bundle = q.CharLMPlan(charlm_dir / "forward").bundle
    gc.collect()
    assert bundle.processor == "forward_charlm"
    assert bundle.checksums_verified is False
    assert isinstance(bundle.path, pathlib.Path)
