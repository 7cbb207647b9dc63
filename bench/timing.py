"""Timing and memory helpers shared by the Python benchmarks.

    seconds = timed(function, runs)          # median of `runs` calls after one warm-up call
    mib = peak_above_start(function)         # resident high-water mark of one call above the start, MiB
    kib = resident_peak_kib()                # this process's resident high-water mark so far, KiB
"""
from __future__ import annotations

import pathlib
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
    for line in pathlib.Path("/proc/self/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


def resident_peak_kib() -> int:
    """The resident high-water mark of this process image. A parent's rusage of its child is no substitute:
    the kernel carries the high-water mark of the process the child was forked from across exec, so every
    child of a large parent would report at least the parent's size."""
    return _status_kib("VmHWM")


def peak_above_start(function) -> float:
    """MiB of resident memory at the peak of one call of `function` above the resident size before it."""
    pathlib.Path("/proc/self/clear_refs").write_text("5")  # resets the process's high-water mark
    before = _status_kib("VmRSS")
    function()
    return max(0, _status_kib("VmHWM") - before) / 1024.0
