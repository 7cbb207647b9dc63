"""Single corruptions of a valid model bundle, each written as a complete bundle of its own.

A damaged or hostile bundle must be refused at load with the model's own error, or run with well-formed
output. This module makes such bundles from any valid bundle, without knowing its model kind: it reads the
bundle back (manifest, assets, tensors), changes exactly one property and writes the whole bundle again with
the bundle writer, so that every checksum, offset and size is recomputed and only that property is wrong.

    base = read_base(bundle_dir)
    for corruption in corruptions(base, probes=words_the_runner_uses):
        corruption.write(base, row_dir)        # manifest, assets, tensor file and artifacts

Every ``Corruption`` has a stable ``target`` (``tensor[<name>]``, ``tensor_file`` or the dotted assets path
such as ``assets.config.hidden_dim``), a ``name`` (``dim1+1``, ``float16``, ``2^40``, ``empty``, ...) and a
one-line ``description``. The corruptions are:

- every tensor: each dimension -1, +1 and 0 (new random data of the new shape), a leading dimension of 1
  added, the last dimension dropped, a float tensor stored as float64, float16 and int64 (an integer tensor
  as float32) with the same values, and its bytes one element short of its shape;
- the tensor file: cut inside its last tensor, once with the manifest still giving the full file size and
  once with the file size matching the cut file (only the tensor's extent then reaches past the end);
- every integer of the assets outside the vocabulary maps (the configuration, nested configurations such as
  a character language model's or a transformer's, and other integer settings): 0, -1, 2^40 and 2^62;
- every array of strings in the assets (vocabulary lists, label lists, ...): empty, one short, one long,
  and with its last entry a copy of its first;
- every vocabulary map (an object whose values are all integers): one id past the table (the largest id plus
  a million) and one negative id, on the first entry the runner's input uses (``probes``), else the last.

Unchanged files are hard-linked to the base bundle's, never copied: artifacts (compiled transformer packages)
always, the assets file for tensor corruptions and the tensor file for assets corruptions.
"""
from __future__ import annotations

import copy
import dataclasses
import json
import os
import pathlib
import sys
from typing import Any, Callable, Iterable, Iterator

import numpy as np
import torch

SUPPORT = pathlib.Path(__file__).resolve().parent
if str(SUPPORT) not in sys.path:
    sys.path.insert(0, str(SUPPORT))

import bundles  # noqa: E402
from reference.bundle_reader import read_bundle  # noqa: E402

HUGE = {"2^40": 1 << 40, "2^62": 1 << 62}
PAST_TABLE = 1_000_000
FLOAT_DTYPES = ("float32", "float64", "float16", "bfloat16")
_TORCH = {"float32": torch.float32, "float64": torch.float64, "float16": torch.float16, "int64": torch.int64}


@dataclasses.dataclass
class Base:
    """A valid bundle read back: its directory, manifest, parsed assets, and tensors in manifest order."""
    directory: pathlib.Path
    manifest: dict
    assets: Any
    tensors: dict  # name -> torch tensor of the stored dtype

    @property
    def assets_file(self) -> pathlib.Path:
        return self.directory / self.manifest["assets"]["path"]

    @property
    def tensor_file(self) -> pathlib.Path:
        return self.directory / self.manifest["tensor_file"]["path"]


def read_base(directory) -> Base:
    directory = pathlib.Path(directory)
    manifest, assets, tensors = read_bundle(directory)
    return Base(directory, manifest, assets, tensors)


@dataclasses.dataclass(frozen=True)
class Corruption:
    target: str
    name: str
    description: str
    # (assets, tensors) -> None: changes copies of the base's assets and tensors in place.
    change: Callable[[Any, dict], None] | None = None
    # Bytes cut off the end of the tensor file, and whether the manifest's file size follows the cut.
    cut: int = 0
    cut_listed: bool = False
    changes_assets: bool = False

    @property
    def id(self) -> str:
        return f"{self.target}/{self.name}"

    def write(self, base: Base, directory) -> None:
        write_corrupted(base, pathlib.Path(directory), self)


# ---------------------------------------------------------------------------------------------- writing

def _raw(tensor: torch.Tensor) -> bundles.RawTensor:
    """The tensor's exact stored bytes, so that an unchanged tensor is written byte for byte."""
    name = _dtype_name(tensor)
    data = tensor.contiguous()
    array = (data.view(torch.int16) if name == "bfloat16" else data).numpy()
    return bundles.raw_tensor(name, tuple(tensor.shape), array.astype(array.dtype.newbyteorder("<"), copy=False).tobytes())


def _dtype_name(tensor: torch.Tensor) -> str:
    return str(tensor.dtype).replace("torch.", "")


def _link(source: pathlib.Path, target: pathlib.Path) -> None:
    target.parent.mkdir(parents=True, exist_ok=True)
    if target.exists() or target.is_symlink():
        target.unlink()
    os.link(source, target)


def write_corrupted(base: Base, directory: pathlib.Path, corruption: Corruption | None) -> None:
    """The base bundle with one corruption (None: unchanged), written by the bundle writer."""
    manifest = base.manifest
    assets = base.assets
    tensors = {name: _raw(tensor) for name, tensor in base.tensors.items()}
    if corruption is not None and corruption.change is not None:
        assets = copy.deepcopy(base.assets) if corruption.changes_assets else base.assets
        changed = dict(base.tensors)
        corruption.change(assets, changed)
        tensors = {name: value if value is not base.tensors.get(name) else tensors[name]
                   for name, value in changed.items()}
    assets_payload = base.assets_file.read_bytes() if assets is base.assets else assets
    artifacts = manifest.get("artifacts", [])

    def edit(written: dict) -> dict:
        # Artifacts are listed as the base lists them and hard-linked below: they never change.
        ordered = {key: value for key, value in written.items() if key != "tensors"}
        if artifacts:
            ordered["artifacts"] = copy.deepcopy(artifacts)
        ordered["tensors"] = written["tensors"]
        if corruption is not None and corruption.cut and corruption.cut_listed:
            ordered["tensor_file"]["size"] -= corruption.cut
        return ordered

    bundle = bundles.write_bundle(
        directory, processor=manifest["processor"], language=manifest["language"], package=manifest["package"],
        vensil_version=manifest["vensil_version"], resources_version=manifest["resources_version"],
        alignment=manifest["tensor_alignment"], assets=assets_payload, tensors=tensors,
        assets_path=manifest["assets"]["path"], tensor_path=manifest["tensor_file"]["path"], edit_manifest=edit)
    if corruption is not None and corruption.cut:
        size = bundle.tensor_path.stat().st_size - corruption.cut
        with open(bundle.tensor_path, "r+b") as handle:
            handle.truncate(size)
        # The file's digest is that of the cut file: only its length disagrees with the manifest.
        written = json.loads(bundle.manifest_path.read_text(encoding="utf-8"))
        written["tensor_file"]["sha256"] = bundles.sha256_file(bundle.tensor_path)
        bundle.rewrite_manifest(edit=lambda _: written)
    for entry in artifacts:
        _link(base.directory / entry["path"], directory / entry["path"])
    written = json.loads(bundle.manifest_path.read_text(encoding="utf-8"))
    same_assets = written["assets"]["sha256"] == manifest["assets"]["sha256"]
    same_tensors = written["tensor_file"]["sha256"] == manifest["tensor_file"]["sha256"]
    if corruption is not None:
        # An assets corruption changes the assets only; a tensor corruption leaves them alone (its tensor file
        # may come out byte for byte the same, as a zero tensor in a wider dtype fills its padding with zeros).
        assert same_assets != corruption.changes_assets, corruption.id
        assert same_tensors or not corruption.changes_assets, corruption.id
    if same_assets:
        _link(base.assets_file, bundle.assets_path)
    if same_tensors:
        _link(base.tensor_file, bundle.tensor_path)


# ------------------------------------------------------------------------------------------- enumeration

def corruptions(base: Base, probes: Iterable[str] = ()) -> list[Corruption]:
    """Every single corruption of the base bundle, in a fixed order, ids unique."""
    probes = list(probes)
    rows = list(_tensor_corruptions(base)) + list(_tensor_file_corruptions(base))
    rows += list(_assets_corruptions(base.assets, probes))
    seen = set()
    for row in rows:
        assert row.id not in seen, row.id
        seen.add(row.id)
    return rows


def _seed_of(text: str) -> int:
    return int.from_bytes(bundles.sha256_hex(text.encode("utf-8")).encode()[:8], "little")


def _random_like(shape, dtype: torch.dtype, seed_text: str) -> torch.Tensor:
    rng = np.random.default_rng(_seed_of(seed_text))
    shape = tuple(shape)
    if dtype.is_floating_point:
        values = np.asarray(rng.standard_normal(shape) * 0.1, dtype=np.float32)
    elif dtype == torch.bool:
        values = np.asarray(rng.integers(0, 2, shape), dtype=np.bool_)
    else:
        values = np.asarray(rng.integers(0, 3, shape), dtype=np.int64)
    return torch.from_numpy(values.reshape(shape)).to(dtype)


def _replace(name: str, make: Callable[[torch.Tensor], Any]):
    def change(assets, tensors):
        tensors[name] = make(tensors[name])
    return change


def _tensor_corruptions(base: Base) -> Iterator[Corruption]:
    for name, tensor in base.tensors.items():
        target = f"tensor[{name}]"
        shape = list(tensor.shape)
        dtype = _dtype_name(tensor)
        shapes = {}
        for axis, size in enumerate(shape):
            for label, new in (("-1", size - 1), ("+1", size + 1), ("=0", 0)):
                if new >= 0 and new != size:
                    changed = list(shape)
                    changed[axis] = new
                    shapes[f"dim{axis}{label}"] = (changed, f"dimension {axis} {size} -> {new}")
        shapes["rank+1"] = ([1] + shape, "a leading dimension of 1 added")
        if shape:
            shapes["rank-1"] = (shape[:-1], "its last dimension dropped")
        taken = set()
        for label, (changed, what) in shapes.items():
            if tuple(changed) in taken:
                continue
            taken.add(tuple(changed))
            seed = f"{target}/{label}"
            yield Corruption(target, label, f"tensor '{name}' {shape} with {what}: {changed}, new random data",
                             _replace(name, lambda t, c=changed, s=seed: _random_like(c, t.dtype, s)))
        casts = ("float64", "float16", "int64") if dtype in FLOAT_DTYPES else ("float32",)
        for cast in casts:
            if cast != dtype:
                yield Corruption(target, cast, f"tensor '{name}' stored as {cast} instead of {dtype}, same values",
                                 _replace(name, lambda t, c=cast: t.to(_TORCH[c])))
        if tensor.numel() > 0:
            def short(t):
                raw = _raw(t)
                return bundles.raw_tensor(raw.dtype, raw.shape, raw.data[:-t.element_size()])
            yield Corruption(target, "short", f"tensor '{name}' {shape} {dtype} given one element fewer bytes "
                             f"({tensor.numel() * tensor.element_size() - tensor.element_size()}) than its shape needs",
                             _replace(name, short))


def _tensor_file_corruptions(base: Base) -> Iterator[Corruption]:
    filled = [entry for entry in base.manifest["tensors"] if entry["nbytes"] > 0]
    if not filled:
        return
    last = filled[-1]
    end = base.manifest["tensor_file"]["size"]
    cut = end - (last["offset"] + last["nbytes"] // 2)
    yield Corruption("tensor_file", "short", f"tensor file cut by {cut} bytes inside its last tensor "
                     f"'{last['name']}'; the manifest still says {end} bytes", cut=cut)
    yield Corruption("tensor_file", "short_listed", f"tensor file cut by {cut} bytes inside its last tensor "
                     f"'{last['name']}', the manifest's file size following; the tensor's extent reaches past "
                     f"the end", cut=cut, cut_listed=True)


def _path_text(path: tuple) -> str:
    text = "assets"
    for step in path:
        text += f"[{step}]" if isinstance(step, int) else f".{step}"
    return text


def _is_integer(value) -> bool:
    return isinstance(value, int) and not isinstance(value, bool)


def _is_vocabulary_map(value, path) -> bool:
    # A configuration object of integers only (a character language model's, say) is no vocabulary.
    return (isinstance(value, dict) and bool(value) and all(_is_integer(v) for v in value.values())
            and not (path and path[-1] == "config"))


def _is_string_list(value) -> bool:
    return isinstance(value, list) and bool(value) and all(isinstance(v, str) for v in value)


def _walk(value, path=()):
    """(path, value) of every node of the assets, depth first, members in key order; a vocabulary map is one
    node."""
    yield path, value
    if isinstance(value, dict) and not _is_vocabulary_map(value, path):
        for key in sorted(value):
            yield from _walk(value[key], path + (key,))
    elif isinstance(value, list):
        for index, item in enumerate(value):
            yield from _walk(item, path + (index,))


def _node(assets, path):
    for step in path:
        assets = assets[step]
    return assets


def _set_at(path, make):
    def change(assets, tensors):
        parent = _node(assets, path[:-1])
        parent[path[-1]] = make(parent[path[-1]])
    return change


def _fresh_unit(items) -> str:
    k = 0
    while f"<corrupt{k}>" in items:
        k += 1
    return f"<corrupt{k}>"


def _assets_corruptions(assets, probes) -> Iterator[Corruption]:
    for path, value in _walk(assets):
        if not path:
            continue
        target = _path_text(path)
        if _is_integer(value):
            for label, new in (("0", 0), ("-1", -1), *HUGE.items()):
                if new != value:
                    yield Corruption(target, label, f"integer {target} {value} -> {new}",
                                     _set_at(path, lambda _, n=new: n), changes_assets=True)
        elif _is_string_list(value):
            n = len(value)
            extra = _fresh_unit(value)
            yield Corruption(target, "empty", f"list {target} of {n} strings emptied",
                             _set_at(path, lambda _: []), changes_assets=True)
            yield Corruption(target, "short", f"list {target} of {n} strings without its last entry "
                             f"{value[-1]!r}", _set_at(path, lambda items: items[:-1]), changes_assets=True)
            yield Corruption(target, "long", f"list {target} of {n} strings with {extra!r} appended",
                             _set_at(path, lambda items, e=extra: items + [e]), changes_assets=True)
            if n > 1:
                yield Corruption(target, "duplicate", f"list {target}: last entry {value[-1]!r} replaced by a copy "
                                 f"of the first, {value[0]!r}",
                                 _set_at(path, lambda items: items[:-1] + [items[0]]), changes_assets=True)
            else:
                yield Corruption(target, "duplicate", f"list {target}: its only entry {value[0]!r} repeated",
                                 _set_at(path, lambda items: items + [items[0]]), changes_assets=True)
        elif _is_vocabulary_map(value, path):
            key = next((unit for unit in probes if unit in value), None)
            if key is None:
                key = list(value)[-1]
            largest = max(value.values())
            past = largest + PAST_TABLE
            yield Corruption(target, "id_past_table", f"map {target} of {len(value)} ids: {key!r} "
                             f"{value[key]} -> {past} (largest id {largest} plus {PAST_TABLE})",
                             _set_at(path + (key,), lambda _, p=past: p), changes_assets=True)
            yield Corruption(target, "id_negative", f"map {target} of {len(value)} ids: {key!r} {value[key]} -> -1",
                             _set_at(path + (key,), lambda _: -1), changes_assets=True)
