"""The test bundle writer: layout, determinism, digests and the ways to break one field."""
import hashlib
import json

import numpy as np
import pytest
import torch

import bundles


def _read_tensor(bundle, name, dtype):
    entry = next(t for t in bundle.manifest["tensors"] if t["name"] == name)
    raw = bundle.tensor_path.read_bytes()[entry["offset"]:entry["offset"] + entry["nbytes"]]
    return entry, np.frombuffer(raw, dtype=dtype).reshape(entry["shape"])


def test_layout_digests_and_determinism(tmp_path):
    module = torch.nn.LSTM(3, 2, bidirectional=True)
    tensors = {name: value for name, value in module.state_dict().items()}
    tensors["half"] = torch.tensor([1.0, -2.0], dtype=torch.bfloat16)
    tensors["ids"] = np.array([[1, 2], [3, 4]], dtype=">i8")  # big-endian input is stored little-endian
    tensors["scalar"] = np.float32(1.5)
    tensors["random"] = bundles.random_tensor((5,), "float16")
    kwargs = dict(processor="pos", assets={"b": 1, "a": "é"}, tensors=tensors, artifacts={"pkg/p.pt2": b"xyz"},
                  seed=11, alignment=32)
    first = bundles.write_bundle(tmp_path / "one", **kwargs)
    second = bundles.write_bundle(tmp_path / "two", **kwargs)
    for name in ("manifest.json", "assets.json", "tensors.bin", "pkg/p.pt2"):
        assert (tmp_path / "one" / name).read_bytes() == (tmp_path / "two" / name).read_bytes(), name

    manifest = json.loads(first.manifest_path.read_text())
    assert manifest["format"] == "quorvel-model-bundle" and manifest["tensor_alignment"] == 32
    assert [t["name"] for t in manifest["tensors"]] == list(tensors)
    data = first.tensor_path.read_bytes()
    assert manifest["tensor_file"] == {"path": "tensors.bin", "size": len(data),
                                       "sha256": hashlib.sha256(data).hexdigest()}
    assert manifest["assets"]["sha256"] == hashlib.sha256(first.assets_path.read_bytes()).hexdigest()
    assert manifest["artifacts"] == [{"path": "pkg/p.pt2", "size": 3, "sha256": hashlib.sha256(b"xyz").hexdigest()}]
    end = 0
    for entry in manifest["tensors"]:
        assert entry["offset"] % 32 == 0 and entry["offset"] >= end
        assert entry["nbytes"] == bundles.DTYPE_SIZES[entry["dtype"]] * int(np.prod(entry["shape"]))
        chunk = data[entry["offset"]:entry["offset"] + entry["nbytes"]]
        assert entry["sha256"] == hashlib.sha256(chunk).hexdigest()
        end = entry["offset"] + entry["nbytes"]

    entry, weights = _read_tensor(first, "weight_ih_l0_reverse", "<f4")
    assert entry["dtype"] == "float32"
    assert np.array_equal(weights, module.weight_ih_l0_reverse.detach().numpy())
    entry, half = _read_tensor(first, "half", "<i2")
    assert entry["dtype"] == "bfloat16"
    assert torch.equal(torch.from_numpy(half.copy()).view(torch.bfloat16), tensors["half"])
    assert _read_tensor(first, "ids", "<i8")[1].tolist() == [[1, 2], [3, 4]]
    assert _read_tensor(first, "scalar", "<f4")[0]["shape"] == []
    # The seed decides random contents.
    other = bundles.write_bundle(tmp_path / "three", **{**kwargs, "seed": 12})
    assert other.tensor_path.read_bytes() != data


def test_breaking_one_field(tmp_path):
    tensors = {"a": np.zeros(3, np.float32), "b": np.ones(2, np.int64)}
    bundle = bundles.write_bundle(tmp_path / "b", processor="ner", tensors=tensors,
                                  set_fields={"tensors[1].shape[0]": 7, "tensor_file.sha256": bundles.DELETE,
                                              "language": 5})
    manifest = json.loads(bundle.manifest_path.read_text())
    assert manifest["tensors"][1]["shape"] == [7]
    assert "sha256" not in manifest["tensor_file"] and manifest["language"] == 5
    assert bundle.manifest["language"] == "en"  # the record keeps the unbroken manifest

    bundle.rewrite_manifest(edit=lambda m: [m])
    assert isinstance(json.loads(bundle.manifest_path.read_text()), list)
    bundle.rewrite_manifest(text="{")
    assert bundle.manifest_path.read_text() == "{"
    bundle.rewrite_manifest(set_fields={"tensors[0]": bundles.DELETE})
    assert [t["name"] for t in json.loads(bundle.manifest_path.read_text())["tensors"]] == ["b"]

    before = bundle.tensor_path.read_bytes()
    bundles.flip_byte(bundle.tensor_path, bundle.tensor_offset("b"))
    after = bundle.tensor_path.read_bytes()
    assert [i for i in range(len(before)) if before[i] != after[i]] == [bundle.tensor_offset("b")]
    with pytest.raises(ValueError):
        bundles.set_field({}, "a..b", 1)


def test_index_layout(tmp_path):
    path = bundles.write_index(tmp_path, "1.14.0", "en", [("pos", "ewt", "pos_ewt"), {"processor": "ner"}],
                               set_fields={"bundles[0].package": "gsd"})
    assert path == tmp_path / "1.14.0" / "en" / "index.json"
    index = json.loads(path.read_text())
    assert index["format"] == "quorvel-model-index" and index["format_version"] == 1
    assert index["bundles"] == [{"processor": "pos", "package": "gsd", "path": "pos_ewt"}, {"processor": "ner"}]
    assert bundles.bundle_dir(tmp_path, "1.14.0", "en", "pos_ewt") == path.parent / "pos_ewt"
