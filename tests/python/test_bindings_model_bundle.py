"""ModelBundle and TensorDescriptor over generated bundles: identity, tensor table, the bytes at
each descriptor's offset, checksums, and descriptors that keep their bundle mapped."""
import gc
import pathlib

import numpy as np
import pytest

import bundles
import quorvel._quorvel as q

TENSORS = {
    "embedding.weight": np.arange(12, dtype=np.float32).reshape(3, 4) / 7,
    "ids": np.array([[-3, 0, 2 ** 40]], dtype=np.int64),
    "half": np.array([0.5, -1.25, 3.0], dtype=np.float16),
    "mask": np.array([True, False, True, True, False], dtype=np.bool_),
    "scalar": np.array(2.5, dtype=np.float64),
    "empty": np.zeros((0, 3), dtype=np.int32),
}


@pytest.fixture
def written(tmp_path):
    return bundles.write_bundle(tmp_path / "bundle", processor="pos", language="fr", package="gsd",
                                vensil_version="1.9.1", resources_version="1.13.0", tensors=TENSORS,
                                alignment=32, padding=0xAB)


def test_identity_and_tensor_table(written):
    bundle = q.ModelBundle(written.directory)
    assert bundle.path == written.directory.resolve() and isinstance(bundle.path, pathlib.Path)
    assert (bundle.language, bundle.processor, bundle.package, bundle.vensil_version, bundle.resources_version) == \
        ("fr", "pos", "gsd", "1.9.1", "1.13.0")
    assert bundle.checksums_verified is True
    assert bundle.tensor_file_size == written.tensor_path.stat().st_size
    assert bundle.tensor_names == list(TENSORS)
    for entry in written.manifest["tensors"]:
        descriptor = bundle.tensor(entry["name"])
        assert (descriptor.name, descriptor.dtype, descriptor.shape, descriptor.offset, descriptor.nbytes,
                descriptor.sha256) == (entry["name"], entry["dtype"], entry["shape"], entry["offset"],
                                       entry["nbytes"], entry["sha256"])


def test_each_tensor_holds_the_values_written(written):
    bundle = q.ModelBundle(written.directory)
    data = written.tensor_path.read_bytes()
    for name, values in TENSORS.items():
        descriptor = bundle.tensor(name)
        assert descriptor.offset % 32 == 0
        raw = data[descriptor.offset:descriptor.offset + descriptor.nbytes]
        read = np.frombuffer(raw, dtype=values.dtype.newbyteorder("<")).reshape(descriptor.shape)
        np.testing.assert_array_equal(read, values)
        assert read.dtype.name == descriptor.dtype


@pytest.mark.parametrize("as_path", [str, pathlib.Path, lambda p: str(p).encode()])
def test_paths_and_checksum_flag(written, as_path):
    bundle = q.ModelBundle(as_path(written.directory), verify_checksums=False)
    assert bundle.checksums_verified is False and bundle.path == written.directory.resolve()


def test_checksums_are_verified_by_default(written):
    bundles.flip_byte(written.tensor_path, written.tensor_offset("ids"))
    with pytest.raises(q.ModelBundleError):
        q.ModelBundle(written.directory)
    assert q.ModelBundle(written.directory, False).tensor("ids").nbytes == 8 * 3


def test_bundles_without_tensors_and_of_any_processor(tmp_path):
    empty = q.ModelBundle(bundles.write_bundle(tmp_path / "empty", processor="coref").directory)
    assert (empty.processor, empty.tensor_names, empty.tensor_file_size) == ("coref", [], 0)
    import model_writers

    model_writers.write_model_bundle("tokenize", tmp_path / "tokenize")
    tokenizer = q.ModelBundle(tmp_path / "tokenize")
    assert tokenizer.processor == "tokenize" and len(tokenizer.tensor_names) > 0
    assert all(tokenizer.tensor(name).nbytes > 0 for name in tokenizer.tensor_names)


def test_unknown_tensor_and_missing_bundle(written, tmp_path):
    bundle = q.ModelBundle(written.directory)
    with pytest.raises(q.ModelBundleError) as raised:
        bundle.tensor("nope")
    assert type(raised.value) is q.ModelBundleError
    assert str(raised.value) == "tensor is not present in bundle: 'nope'"
    with pytest.raises(q.ModelBundleError):
        q.ModelBundle(tmp_path / "missing")


def mapped(path):
    with open("/proc/self/maps") as maps:
        return str(path.resolve()) in maps.read()


class TrackedBundle(q.ModelBundle):
    released = 0

    def __del__(self):
        TrackedBundle.released += 1


def test_a_descriptor_refers_into_its_bundle_and_keeps_it_mapped(written):
    TrackedBundle.released = 0
    bundle = TrackedBundle(written.directory)
    descriptor = bundle.tensor("half")
    assert bundle.tensor("half") is descriptor  # a reference into the bundle, not a copy
    del bundle
    gc.collect()
    assert TrackedBundle.released == 0 and mapped(written.tensor_path)
    assert (descriptor.name, descriptor.shape, descriptor.nbytes) == ("half", [3], 6)
    del descriptor
    gc.collect()
    assert TrackedBundle.released == 1 and not mapped(written.tensor_path)
