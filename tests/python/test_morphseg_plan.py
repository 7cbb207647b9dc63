"""The MorphSegPlan class: construction, segmentation against the eager reference, argument conversion and
errors."""
import pathlib

import pytest

import quorvel._quorvel as q
from reference.morphseg import MorphSeg


@pytest.fixture(scope="module")
def morphseg_dir(fixture_dir):
    return fixture_dir / "charlevel" / "morphseg"


@pytest.fixture(scope="module")
def plan(morphseg_dir):
    return q.MorphSegPlan(morphseg_dir / "realistic")


WORDS = ["Unboxing", "state-of-the-art", "Ölkännchen", "", "ﬁnest", "Straße", "a", "running", "ran", "RUNNING",
         "x", "zz9", "über", "naïve"]


def test_segments_as_the_eager_reference(plan, morphseg_dir):
    expected = MorphSeg(morphseg_dir / "realistic").segment_many(WORDS)
    assert plan.segment_many(WORDS) == expected
    assert plan.segment_many(words=tuple(WORDS)) == expected
    for word, morphemes in zip(WORDS, expected):
        assert plan.segment(word) == morphemes
    assert plan.segment(word="") == []
    assert plan.segment_many([]) == []


def test_crafted_actions(morphseg_dir):
    plan = q.MorphSegPlan(bundle_path=str(morphseg_dir / "actions"), verify_checksums=True)
    assert plan.segment_many(["unbox", "UNBOX", "re-run", "k", "boy"]) == [
        ["un", "box"], ["un", "box"], ["rerun", ""], ["<UNK>"], ["boy", "s"]]
    with pytest.raises(q.MorphSegModelError) as raised:
        plan.segment("aq")
    assert str(raised.value) == "MorphSeg classifier predicted a padding or out-of-range action"


def test_constructor_arguments(morphseg_dir):
    path = morphseg_dir / "actions"
    for bundle_path in (path, str(path), bytes(path)):
        assert q.MorphSegPlan(bundle_path).segment("box") == ["box"]
    for call in (lambda: q.MorphSegPlan(path, 1), lambda: q.MorphSegPlan(None), lambda: q.MorphSegPlan(),
                 lambda: q.MorphSegPlan(path, verify_checksums=None)):
        with pytest.raises(TypeError):
            call()


def test_segment_arguments(plan):
    for call in (lambda: plan.segment(b"box"), lambda: plan.segment(None), lambda: plan.segment_many("box"),
                 lambda: plan.segment_many(b"box"), lambda: plan.segment_many(["a", 1]),
                 lambda: plan.segment_many(None)):
        with pytest.raises(TypeError):
            call()


@pytest.mark.parametrize("name,message", [
    ("processor_case", "expected a morphseg bundle, got 'MorphSeg'"),
    ("tau_fraction", "expected JSON integer at assets.config"),
    ("float16_tensor", "MorphSeg tensors must use float32: 'unused.scale'"),
])
def test_bad_bundles_raise_the_model_error(fixture_dir, name, message):
    with pytest.raises(q.MorphSegModelError) as raised:
        q.MorphSegPlan(fixture_dir / "charlevel" / "errors" / "morphseg" / name)
    assert str(raised.value) == message
    assert isinstance(raised.value, q.ModelBundleError)


def test_a_missing_bundle_raises_the_bundle_error(tmp_path):
    with pytest.raises(q.ModelBundleError) as raised:
        q.MorphSegPlan(tmp_path / "absent")
    assert type(raised.value) is q.ModelBundleError


def test_instances_take_no_new_attributes(plan):
    with pytest.raises(AttributeError):
        plan.anything = 1


@pytest.mark.skipif(not hasattr(q, "ModelBundle"), reason="ModelBundle is not bound yet")
def test_bundle_keeps_the_plan_alive(morphseg_dir):
    plan = q.MorphSegPlan(morphseg_dir / "actions")
    bundle = plan.bundle
    del plan
    assert bundle.processor == "morphseg"
    assert isinstance(bundle.path, pathlib.Path)
