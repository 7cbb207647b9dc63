"""Building a model gives every block of at least 1 MiB its own mapping, so that batch buffers are returned
when freed instead of staying in the heap; a threshold the process chose itself is kept."""
import json
import os
import pathlib
import subprocess
import sys

import pytest

# Runs in a fresh interpreter: the setting is made once per process, when the first model is built.
_MAPPED_BLOCKS = r"""
import ctypes, json, sys, tempfile
sys.path[:0] = [sys.argv[1], sys.argv[2]]
import quorvel._quorvel as q
import tokenize_model

class Mallinfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                 "keepcost")]

libc = ctypes.CDLL(None)
libc.malloc.restype, libc.malloc.argtypes = ctypes.c_void_p, [ctypes.c_size_t]
libc.free.argtypes = [ctypes.c_void_p]
libc.mallinfo2.restype = Mallinfo2

def mapped(size):
    # An 8 MiB mapped block freed first: glibc's own rule would then serve anything below 8 MiB from the heap.
    libc.free(libc.malloc(8 << 20))
    before = libc.mallinfo2().hblks
    block = libc.malloc(size)
    is_mapped = libc.mallinfo2().hblks > before
    libc.free(block)
    return is_mapped

with tempfile.TemporaryDirectory() as scratch:
    q.Pipeline("en", "tokenize", model_dir=tokenize_model.write_tokenize_model_dir(scratch))
print(json.dumps({str(size): mapped(size) for size in (256 << 10, 2 << 20, 6 << 20)}))
"""

_CASES = {
    # the process chose nothing: 1 MiB and above are mapped
    "unchosen": ({}, {"262144": False, "2097152": True, "6291456": True}),
    # a threshold of 4 MiB chosen through the tunable or the older variable is kept
    "tunable": ({"GLIBC_TUNABLES": "glibc.malloc.mmap_threshold=4194304"},
                {"262144": False, "2097152": False, "6291456": True}),
    "variable": ({"MALLOC_MMAP_THRESHOLD_": "4194304"}, {"262144": False, "2097152": False, "6291456": True}),
}


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="the setting is glibc's")
@pytest.mark.parametrize("case", sorted(_CASES))
def test_loading_a_stage_maps_large_blocks_unless_the_process_chose(case, build_dir):
    extra, expected = _CASES[case]
    env = {k: v for k, v in os.environ.items() if k not in ("GLIBC_TUNABLES", "MALLOC_MMAP_THRESHOLD_")}
    env.update(extra)
    support = pathlib.Path(__file__).resolve().parents[1] / "support"
    done = subprocess.run([sys.executable, "-c", _MAPPED_BLOCKS, str(build_dir / "python"), str(support)],
                          env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout.strip().splitlines()[-1]) == expected
