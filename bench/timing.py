"""Timing and memory helpers shared by the Python benchmarks.

    seconds = timed(function, runs)          # median of `runs` calls after one warm-up call
    mib = peak_above_start(function)         # resident high-water mark of one call above the start, MiB
    kib = resident_peak_kib()                # this process's resident high-water mark so far, KiB
    on_core, core_wait = thread_schedule()   # seconds the calling thread ran / waited runnable for a core

Threads that share a machine with other work wait for a core as well as for each other: a thread's time
between two points is on a core, runnable but waiting for a core (the scheduler's run queue), or asleep
(a lock, the interpreter lock, a condition); only the last is the program's own waiting.

The parts of a worker's resident peak. In the worker (bench/resident_memory.hpp does the same in the C++
bench programs and prints the same line):

    probe = MemoryProbe(model_dir)           # before any model is loaded: what the process holds (base)
    ...load the models...
    probe.loaded()                           # what loading added; the high-water mark starts again here
    ...the runs...
    print(probe.report())                    # one "memory ..." line, read back by the parent:

    parts = memory_parts(output)             # MemoryParts in MB (None if the worker printed no such line)
    print(parts.describe()); fields += parts.fields(tag, prefix="eager_")

The parts add up to the peak: base (the process before loading, model pages apart) + mapped (Rss of the
mappings of files under the model directories at the end of the runs: mapped weights are touched lazily) +
packed (the anonymous memory that loading added: packed or converted copies of weights, and the models'
vocabulary tables, some 15 MB of the default pipeline's 61; for an eager side, its copied models) + working
(the runs' high-water mark above what was resident after loading and the mapped pages touched later) + rest
(code and other file pages that loading touched, and a loading transient above the runs' peak, if any).
Working memory is an upper bound of what the runs allocated: it also holds code pages first touched by the
runs and what each inference thread keeps for its next run (the matrix library's buffers, scratch space),
and mapped pages touched after the peak are taken off it.
"""
from __future__ import annotations

import ctypes
import dataclasses
import os
import pathlib
import re
import statistics
import time


def timed(function, runs: int) -> float:
    function()  # warm-up: caches, lazy initialisation, first-touch pages
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def _status_kib(field: str) -> int:
    return _status_fields(field)[field]


def _status_fields(*fields: str) -> dict:
    values = dict.fromkeys(fields, 0)
    for line in pathlib.Path("/proc/self/status").read_text().splitlines():
        key, _, rest = line.partition(":")
        if key in values:
            values[key] = int(rest.split()[0])
    return values


def resident_peak_kib() -> int:
    """The resident high-water mark of this process image. A parent's rusage of its child is no substitute:
    the kernel carries the high-water mark of the process the child was forked from across exec, so every
    child of a large parent would report at least the parent's size."""
    return _status_kib("VmHWM")


def _reset_peak() -> bool:
    """Starts the high-water mark again at the present resident size."""
    try:
        pathlib.Path("/proc/self/clear_refs").write_text("5")
        return True
    except OSError:
        return False


def thread_schedule():
    """Seconds the calling thread has run on a core and has waited runnable for one, from the scheduler's
    statistics (/proc/thread-self/schedstat); (0.0, 0.0) where they cannot be read."""
    try:
        on_core, core_wait = pathlib.Path("/proc/thread-self/schedstat").read_text().split()[:2]
    except (OSError, ValueError):
        return 0.0, 0.0
    return int(on_core) / 1e9, int(core_wait) / 1e9


def peak_above_start(function) -> float:
    """MiB of resident memory at the peak of one call of `function` above the resident size before it."""
    _reset_peak()
    before = _status_kib("VmRSS")
    function()
    return max(0, _status_kib("VmHWM") - before) / 1024.0


def mapped_kib(roots, prefixes=()) -> int:
    """KiB resident of this process's mappings of files under any of the directories `roots`, or whose path
    starts with one of `prefixes` (from /proc/self/smaps)."""
    prefixes = tuple(os.path.realpath(root).rstrip("/") + "/" for root in roots) + tuple(prefixes)
    total, inside = 0, False
    with open("/proc/self/smaps", encoding="utf-8", errors="replace") as smaps:
        for line in smaps:
            if line[0] in "0123456789abcdef":  # a mapping's header; its fields start with capitals
                parts = line.split(maxsplit=5)
                inside = len(parts) == 6 and parts[5].rstrip("\n").startswith(prefixes)
            elif inside and line.startswith("Rss:"):
                total += int(line.split()[1])
    return total


class _Mallinfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                 "keepcost")]


def heap_free_kib() -> int:
    """KiB the C allocator holds free in its arenas (glibc's mallinfo2), -1 where it cannot be asked."""
    try:
        function = ctypes.CDLL(None).mallinfo2
    except (OSError, AttributeError):
        return -1
    function.restype = _Mallinfo2
    return function().fordblks // 1024


class MemoryProbe:
    """Records what a worker holds before and after loading its models and at the end of its runs. The model
    files are those under the directories `model_roots` and those whose path starts with one of
    `prefixes` (files a loader unpacks from a model file)."""

    def __init__(self, *model_roots, prefixes=()):
        self.roots = [str(root) for root in model_roots]
        self.prefixes = tuple(prefixes)
        status = _status_fields("VmRSS", "RssAnon")
        self.base, self.base_anon, self.base_mapped = status["VmRSS"], status["RssAnon"], self.mapped()
        self.after = None

    def mapped(self) -> int:
        return mapped_kib(self.roots, self.prefixes)

    def loaded(self) -> None:
        status = _status_fields("VmRSS", "RssAnon", "VmHWM")
        self.after = dict(rss=status["VmRSS"], anon=status["RssAnon"], mapped=self.mapped(),
                          peak=status["VmHWM"], reset=_reset_peak())

    def run_peak_above_loaded_kib(self) -> int:
        """The runs' high-water mark above what was resident after loading."""
        return max(0, _status_kib("VmHWM") - self.after["rss"]) if self.after else 0

    def peak_kib(self) -> int:
        """The whole process's high-water mark, loading included."""
        return max(self.after["peak"], _status_kib("VmHWM")) if self.after else _status_kib("VmHWM")

    def report(self) -> str:
        after = self.after or dict(rss=self.base, anon=self.base_anon, mapped=0, peak=0, reset=False)
        return (f"memory base_kb={self.base} base_anon_kb={self.base_anon} base_mapped_kb={self.base_mapped} "
                f"loaded_kb={after['rss']} "
                f"loaded_anon_kb={after['anon']} loaded_mapped_kb={after['mapped']} load_peak_kb={after['peak']} "
                f"mapped_kb={self.mapped()} run_peak_kb={_status_kib('VmHWM')} "
                f"peak_reset={int(after['reset'])} heap_free_kb={heap_free_kib()}")


@dataclasses.dataclass
class MemoryParts:
    """A worker's resident peak and its parts, MB."""
    peak: float
    base: float
    mapped: float
    mapped_at_load: float
    packed: float
    working: float
    rest: float
    heap_free: float

    def describe(self) -> str:
        free = f"; allocator holds {self.heap_free:.0f} MB free after the runs" if self.heap_free >= 0 else ""
        return (f"peak {self.peak:.0f} MB = base {self.base:.0f} + mapped {self.mapped:.0f} (loading touched "
                f"{self.mapped_at_load:.0f}) + packed {self.packed:.0f} + working {self.working:.0f} + rest "
                f"{self.rest:.0f}{free}")

    def fields(self, tag: str = "", prefix: str = "") -> list:
        """`{prefix}base_mb_{tag}=...` and so on (no `_{tag}` for an empty tag)."""
        suffix = f"_{tag}" if tag else ""
        return [f"{prefix}{name}_mb{suffix}={getattr(self, name):.0f}"
                for name in ("base", "mapped", "packed", "working")]


def memory_parts(output: str):
    """The parts of the last "memory ..." line of a worker's output, or None if it printed none (a bench
    program of an older build)."""
    lines = re.findall(r"^memory .*$", output, re.MULTILINE)
    if not lines:
        return None
    raw = {key: int(value) for key, value in re.findall(r"(\w+)=(-?\d+)", lines[-1])}
    if not raw.get("peak_reset"):
        # The high-water mark was not started again after loading: the runs' peak is the process's.
        raw["run_peak_kb"] = max(raw["run_peak_kb"], raw["loaded_kb"])
    peak = max(raw["load_peak_kb"], raw["run_peak_kb"])
    packed = raw["loaded_anon_kb"] - raw["base_anon_kb"]
    touched_later = max(0, raw["mapped_kb"] - raw["loaded_mapped_kb"])
    working = max(0, raw["run_peak_kb"] - raw["loaded_kb"] - touched_later)
    # Model pages resident before loading (a file mapped already) count as mapped, not as base.
    base = raw["base_kb"] - raw.get("base_mapped_kb", 0)
    rest = peak - base - raw["mapped_kb"] - packed - working
    mb = 1024.0
    heap_free = raw.get("heap_free_kb", -1)
    mapped_at_load = raw["loaded_mapped_kb"] - raw.get("base_mapped_kb", 0)
    return MemoryParts(peak=peak / mb, base=base / mb, mapped=raw["mapped_kb"] / mb,
                       mapped_at_load=mapped_at_load / mb, packed=packed / mb, working=working / mb, rest=rest / mb,
                       heap_free=heap_free / mb if heap_free >= 0 else -1.0)


def describe_parts(parts) -> str:
    return parts.describe() if parts is not None else "peak parts not reported (a bench program of an older build)"


def part_fields(parts, tag: str = "", prefix: str = "") -> list:
    return parts.fields(tag, prefix) if parts is not None else []
