"""Writes converted model bundles and model indexes for tests and benchmarks.

Everything is deterministic: the same arguments (and seed) give byte-identical files.

Bundles
-------
``write_bundle(directory, *, processor, language="en", package="default", assets=None, tensors=None,
artifacts=None, seed=0, alignment=64, ...) -> Bundle``

Writes ``manifest.json``, the assets JSON file, one little-endian tensor file and the artifacts into
``directory`` (created if needed) and returns a ``Bundle`` record (paths, the manifest dict, each tensor's
offset). Arguments:

- ``assets``: a JSON-serialisable object (written with sorted keys, UTF-8, non-ASCII kept), or ``str`` /
  ``bytes`` written as they are (for malformed assets).
- ``tensors``: an ordered ``{name: value}``; manifest order and file order are the dict's order. A value is
  a numpy array, a torch tensor (any dtype the format has, bfloat16 included), ``random_tensor(shape,
  dtype)`` (filled from ``seed`` and the tensor's position), or ``raw_tensor(dtype, shape, data)`` for
  exact bytes; ``draw_tensors(tensors, seed)`` fills the random ones at once, for parts that several
  bundles must hold with the same values. Tensors are laid out at ascending offsets padded to
  ``alignment`` with ``padding`` bytes.
- ``artifacts``: ``{relative path: bytes}``, written under the bundle and listed with size and SHA-256.
- ``language``, ``processor``, ``package``, ``vensil_version``, ``resources_version``: identity strings.
- ``assets_path`` / ``tensor_path``: file names inside the bundle ("assets.json", "tensors.bin").

Breaking one field (for error tests), applied in this order after every size and digest is computed:

- ``set_fields={"tensors[0].offset": 3, "tensor_file.size": DELETE, ...}``: dotted paths into the manifest
  (``name``, ``name.sub``, ``name[i]``); the value ``DELETE`` removes the key (or list element).
- ``edit_manifest=callable``: called with the manifest dict; may change it in place or return a new value
  (which may be any JSON value, e.g. a list, to test a non-object root).
- ``manifest_text=str|bytes``: written instead of the serialised manifest.

Bytes on disk can be broken afterwards with ``flip_byte(path, offset)`` and ``Bundle.rewrite_manifest``;
``Bundle.tensor_offset(name)`` says where a tensor starts.

Every JSON file is written with ``json.dumps(..., indent=1, ensure_ascii=False)`` so that a text edit of a
single field stays simple.

Indexes
-------
``write_index(model_dir, resources_version, language, bundles, *, set_fields=None, edit_index=None,
index_text=None) -> pathlib.Path``

Writes ``<model_dir>/<resources_version>/<language>/index.json`` listing ``bundles``: each a dict
``{"processor", "package", "path"}`` or a tuple ``(processor, package, path)``; paths are relative to that
directory. The same three breaking options as above apply to the index dict.

``bundle_dir(model_dir, resources_version, language, name)`` gives the usual place of a bundle beside its
index.

Digests
-------
``sha256_hex(data)`` is hashlib's SHA-256 as lower-case hex; ``sha256_file(path)`` streams a file.
"""
from __future__ import annotations

import copy
import dataclasses
import hashlib
import json
import os
import pathlib
import re
from typing import Any, Callable, Iterable, Mapping

import numpy as np

FORMAT = "quorvel-model-bundle"
INDEX_FORMAT = "quorvel-model-index"

# Element size of every dtype name of the bundle format.
DTYPE_SIZES = {
    "bool": 1, "int8": 1, "uint8": 1,
    "int16": 2, "uint16": 2, "float16": 2, "bfloat16": 2,
    "int32": 4, "uint32": 4, "float32": 4,
    "int64": 8, "uint64": 8, "float64": 8, "complex64": 8,
    "complex128": 16,
}

_NUMPY_DTYPES = {
    "bool": np.bool_, "int8": np.int8, "uint8": np.uint8, "int16": np.int16, "uint16": np.uint16,
    "float16": np.float16, "int32": np.int32, "uint32": np.uint32, "float32": np.float32,
    "int64": np.int64, "uint64": np.uint64, "float64": np.float64, "complex64": np.complex64,
    "complex128": np.complex128,
}


class _Delete:
    def __repr__(self):
        return "DELETE"


DELETE = _Delete()


@dataclasses.dataclass(frozen=True)
class RandomTensor:
    shape: tuple
    dtype: str = "float32"
    scale: float = 0.1


@dataclasses.dataclass(frozen=True)
class RawTensor:
    dtype: str
    shape: tuple
    data: bytes


def random_tensor(shape: Iterable[int], dtype: str = "float32", scale: float = 0.1) -> RandomTensor:
    """A tensor filled at write time from the bundle's seed (normal * scale for floats, small ints else)."""
    return RandomTensor(tuple(int(d) for d in shape), dtype, scale)


def draw_tensors(tensors: Mapping[str, Any], seed: int) -> dict:
    """The tensors with every random one drawn now from `seed`, so that each bundle given them holds the same
    values (as the bundles of models that carry one shared pretrained part do)."""
    rng = np.random.default_rng(seed)
    return {name: _random_array(value, rng) if isinstance(value, RandomTensor) else value
            for name, value in tensors.items()}


def raw_tensor(dtype: str, shape: Iterable[int], data: bytes) -> RawTensor:
    """A tensor given as exact bytes; nothing checks that the bytes fit dtype and shape."""
    return RawTensor(dtype, tuple(int(d) for d in shape), bytes(data))


def sha256_hex(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


def sha256_file(path: os.PathLike) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as handle:
        for block in iter(lambda: handle.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def _numpy_dtype_name(array: np.ndarray) -> str:
    for name, kind in _NUMPY_DTYPES.items():
        if array.dtype.newbyteorder("=") == np.dtype(kind) or array.dtype == np.dtype(kind):
            return name
    raise TypeError(f"numpy dtype {array.dtype} has no bundle dtype name")


def _tensor_bytes(value: Any, rng: np.random.Generator) -> tuple[str, list, bytes]:
    """(dtype name, shape, little-endian row-major bytes) of one tensor value."""
    if isinstance(value, RawTensor):
        return value.dtype, list(value.shape), value.data
    if isinstance(value, RandomTensor):
        value = _random_array(value, rng)
    if not isinstance(value, np.ndarray) and type(value).__module__.startswith("torch"):
        return _torch_bytes(value)
    array = np.asarray(value)
    name = _numpy_dtype_name(array)
    # tobytes(order="C") is row-major whatever the layout; ascontiguousarray would turn a scalar into [1].
    data = array.astype(array.dtype.newbyteorder("<"), copy=False).tobytes(order="C")
    return name, list(array.shape), data


def _random_array(wanted: RandomTensor, rng: np.random.Generator):
    if wanted.dtype == "bfloat16":
        import torch

        values = rng.standard_normal(wanted.shape, dtype=np.float32) * np.float32(wanted.scale)
        return torch.from_numpy(values).to(torch.bfloat16)
    kind = np.dtype(_NUMPY_DTYPES[wanted.dtype])
    if kind.kind == "f":
        return (rng.standard_normal(wanted.shape) * wanted.scale).astype(kind)
    if kind.kind == "c":
        return (rng.standard_normal(wanted.shape) + 1j * rng.standard_normal(wanted.shape)).astype(kind)
    if kind.kind == "b":
        return rng.integers(0, 2, wanted.shape).astype(kind)
    return rng.integers(0, 100, wanted.shape).astype(kind)


def _torch_bytes(tensor) -> tuple[str, list, bytes]:
    import torch

    names = {
        torch.bool: "bool", torch.int8: "int8", torch.uint8: "uint8", torch.int16: "int16",
        torch.float16: "float16", torch.bfloat16: "bfloat16", torch.int32: "int32", torch.float32: "float32",
        torch.int64: "int64", torch.float64: "float64", torch.complex64: "complex64",
        torch.complex128: "complex128",
    }
    for attr, name in (("uint16", "uint16"), ("uint32", "uint32"), ("uint64", "uint64")):
        if hasattr(torch, attr):
            names[getattr(torch, attr)] = name
    tensor = tensor.detach().cpu().contiguous()
    if tensor.dtype not in names:
        raise TypeError(f"torch dtype {tensor.dtype} has no bundle dtype name")
    name = names[tensor.dtype]
    shape = list(tensor.shape)
    if name == "bfloat16":
        data = tensor.view(torch.int16).numpy().astype("<i2").tobytes()
    elif name in ("uint16", "uint32", "uint64"):
        data = tensor.view({2: torch.int16, 4: torch.int32, 8: torch.int64}[DTYPE_SIZES[name]]).numpy().tobytes()
    else:
        array = tensor.numpy()
        data = array.astype(array.dtype.newbyteorder("<"), copy=False).tobytes()
    return name, shape, data


_PATH_TOKEN = re.compile(r"([^.\[\]]+)|\[(\d+)\]")


def _path_tokens(path: str) -> list:
    tokens = []
    position = 0
    for match in _PATH_TOKEN.finditer(path):
        if match.start() != position and path[position:match.start()] != ".":
            raise ValueError(f"bad field path: {path!r}")
        tokens.append(match.group(1) if match.group(1) is not None else int(match.group(2)))
        position = match.end()
    if position != len(path) or not tokens:
        raise ValueError(f"bad field path: {path!r}")
    return tokens


def set_field(document: Any, path: str, value: Any) -> None:
    """Sets (or, with DELETE, removes) the member at a dotted path such as "tensors[0].shape[1]"."""
    tokens = _path_tokens(path)
    node = document
    for token in tokens[:-1]:
        node = node[token]
    last = tokens[-1]
    if value is DELETE:
        del node[last]
    else:
        node[last] = value


def _apply_edits(document: Any, set_fields: Mapping[str, Any] | None, edit: Callable | None) -> Any:
    for path, value in (set_fields or {}).items():
        set_field(document, path, value)
    if edit is not None:
        result = edit(document)
        if result is not None:
            document = result
    return document


def _json_bytes(value: Any) -> bytes:
    return json.dumps(value, indent=1, ensure_ascii=False).encode("utf-8")


def _write(path: pathlib.Path, data: bytes) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


@dataclasses.dataclass
class Bundle:
    directory: pathlib.Path
    manifest: Any
    manifest_path: pathlib.Path
    assets_path: pathlib.Path
    tensor_path: pathlib.Path
    offsets: dict

    def tensor_offset(self, name: str) -> int:
        return self.offsets[name]

    def rewrite_manifest(self, set_fields: Mapping[str, Any] | None = None, edit: Callable | None = None,
                         text: str | bytes | None = None) -> None:
        """Rewrites manifest.json from a copy of the written manifest with the given breakage."""
        if text is not None:
            _write(self.manifest_path, text.encode("utf-8") if isinstance(text, str) else text)
            return
        manifest = _apply_edits(copy.deepcopy(self.manifest), set_fields, edit)
        _write(self.manifest_path, _json_bytes(manifest))


def write_bundle(directory: os.PathLike, *, processor: str, language: str = "en", package: str = "default",
                 assets: Any = None, tensors: Mapping[str, Any] | None = None,
                 artifacts: Mapping[str, bytes] | None = None, seed: int = 0, alignment: int = 64,
                 padding: int = 0, vensil_version: str = "1.10.0", resources_version: str = "1.14.0",
                 assets_path: str = "assets.json", tensor_path: str = "tensors.bin",
                 set_fields: Mapping[str, Any] | None = None, edit_manifest: Callable | None = None,
                 manifest_text: str | bytes | None = None) -> Bundle:
    directory = pathlib.Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    rng = np.random.default_rng(seed)

    if assets is None:
        assets = {}
    if isinstance(assets, bytes):
        assets_bytes = assets
    elif isinstance(assets, str):
        assets_bytes = assets.encode("utf-8")
    else:
        assets_bytes = json.dumps(assets, indent=1, sort_keys=True, ensure_ascii=False).encode("utf-8")
    _write(directory / assets_path, assets_bytes)

    # The tensor file is written tensor by tensor so that a large bundle never sits whole in memory.
    entries = []
    offsets = {}
    file_digest = hashlib.sha256()
    pad = bytes([padding]) * alignment
    end = 0
    (directory / tensor_path).parent.mkdir(parents=True, exist_ok=True)
    with open(directory / tensor_path, "wb") as handle:
        for name, value in (tensors or {}).items():
            dtype, shape, data = _tensor_bytes(value, rng)
            offset = -(-end // alignment) * alignment
            gap = pad[: offset - end]
            handle.write(gap)
            file_digest.update(gap)
            handle.write(data)
            file_digest.update(data)
            offsets[name] = offset
            entries.append({"name": name, "dtype": dtype, "offset": offset, "nbytes": len(data),
                            "sha256": sha256_hex(data), "shape": shape})
            end = offset + len(data)

    artifact_entries = []
    for relpath, data in (artifacts or {}).items():
        data = bytes(data)
        _write(directory / relpath, data)
        artifact_entries.append({"path": relpath, "size": len(data), "sha256": sha256_hex(data)})

    manifest = {
        "format": FORMAT,
        "format_version": 1,
        "byte_order": "little",
        "language": language,
        "processor": processor,
        "package": package,
        "vensil_version": vensil_version,
        "resources_version": resources_version,
        "tensor_alignment": alignment,
        "assets": {"path": assets_path, "sha256": sha256_hex(assets_bytes)},
        "tensor_file": {"path": tensor_path, "size": end, "sha256": file_digest.hexdigest()},
    }
    if artifact_entries:
        manifest["artifacts"] = artifact_entries
    manifest["tensors"] = entries

    bundle = Bundle(directory, manifest, directory / "manifest.json", directory / assets_path,
                    directory / tensor_path, offsets)
    bundle.rewrite_manifest(set_fields, edit_manifest, manifest_text)
    return bundle


def bundle_dir(model_dir: os.PathLike, resources_version: str, language: str, name: str) -> pathlib.Path:
    return pathlib.Path(model_dir) / resources_version / language / name


def write_index(model_dir: os.PathLike, resources_version: str, language: str, bundles: Iterable[Any], *,
                set_fields: Mapping[str, Any] | None = None, edit_index: Callable | None = None,
                index_text: str | bytes | None = None) -> pathlib.Path:
    index_dir = pathlib.Path(model_dir) / resources_version / language
    entries = []
    for entry in bundles:
        if isinstance(entry, Mapping):
            entries.append(dict(entry))
        else:
            processor, package, path = entry
            entries.append({"processor": processor, "package": package, "path": str(path)})
    index = {
        "format": INDEX_FORMAT,
        "format_version": 1,
        "resources_version": resources_version,
        "language": language,
        "bundles": entries,
    }
    path = index_dir / "index.json"
    if index_text is not None:
        _write(path, index_text.encode("utf-8") if isinstance(index_text, str) else index_text)
    else:
        _write(path, _json_bytes(_apply_edits(index, set_fields, edit_index)))
    return path


def flip_byte(path: os.PathLike, offset: int, mask: int = 0xFF) -> None:
    """XORs one byte of a file in place (a negative offset counts from the end)."""
    with open(path, "r+b") as handle:
        handle.seek(offset, os.SEEK_SET if offset >= 0 else os.SEEK_END)
        position = handle.tell()
        byte = handle.read(1)
        if not byte:
            raise ValueError(f"offset {offset} is outside {path}")
        handle.seek(position)
        handle.write(bytes([byte[0] ^ mask]))
