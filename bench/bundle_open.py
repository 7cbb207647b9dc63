"""Opening a bundle whose tensor file holds 512 MB, and SHA-256 over it beside Python's hashlib.

Writes the bundle once into <build dir>/bench/bundle_512mb (kept for later runs), then runs the
bundle_bench executable of the build tree, which opens the bundle without checksums (time, resident
memory before and after opening and after reading every tensor) and hashes the tensor file; hashlib
hashes the same mapped file here. Usage:

    python3 bench/bundle_open.py [--build-dir build] [--runs 5] [--megabytes 512]
"""
import argparse
import hashlib
import mmap
import os
import pathlib
import statistics
import subprocess
import sys
import time

SOURCE = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(SOURCE / "tests" / "support"))

import bundles  # noqa: E402


def make_bundle(directory: pathlib.Path, megabytes: int) -> None:
    marker = directory / "complete"
    if marker.exists() and marker.read_text() == str(megabytes):
        return
    # 8 MB float32 tensors filled from the seed, written one at a time.
    count = megabytes // 8
    tensors = {f"layer{i}.weight": bundles.random_tensor((2048, 1024)) for i in range(count)}
    bundles.write_bundle(directory, processor="pos", tensors=tensors, assets={"config": {}}, seed=5)
    marker.write_text(str(megabytes))


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=os.environ.get("QUORVEL_BUILD_DIR", str(SOURCE / "build")))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--megabytes", type=int, default=512)
    args = parser.parse_args()
    build = pathlib.Path(args.build_dir).resolve()
    executable = build / "bundle_bench"
    if not executable.exists():
        print(f"build {executable} first (cmake --build {build} --target bundle_bench)", file=sys.stderr)
        return 2
    directory = build / "bench" / f"bundle_{args.megabytes}mb"
    make_bundle(directory, args.megabytes)
    tensor_file = directory / "tensors.bin"
    size = tensor_file.stat().st_size

    output = subprocess.run([str(executable), str(directory), str(args.runs)], check=True, capture_output=True,
                            text=True).stdout
    print(output, end="")
    native = dict(item.split("=", 1) for line in output.splitlines() for item in line.split())

    seconds = []
    with open(tensor_file, "rb") as handle, mmap.mmap(handle.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        for _ in range(args.runs):
            start = time.perf_counter()
            digest = hashlib.sha256(mapped).hexdigest()
            seconds.append(time.perf_counter() - start)
    hashlib_mb_s = size / statistics.median(seconds) / 1e6
    if digest != native["sha256"]:
        print(f"digest mismatch: hashlib {digest} native {native['sha256']}", file=sys.stderr)
        return 1
    print(f"hashlib_sha256_mb_per_s={hashlib_mb_s:.1f}")
    try:
        import torch
        threads = torch.get_num_threads()
    except ImportError:
        threads = "n/a"
    print(f"machine: cores={os.cpu_count()} intra_op_threads={threads} tensor_file_bytes={size}")

    opened_kb = int(native["rss_opened_kb"]) - int(native["rss_before_kb"])
    read_kb = int(native["rss_after_read_kb"]) - int(native["rss_before_kb"])
    native_mb_s = float(native["sha256_mb_per_s"])
    print(f"bench bundle: open_ms={float(native['open_ms']):.3f} rss_added_by_open_kb={opened_kb} "
          f"rss_added_by_reading_kb={read_kb} sha256_mb_per_s={native_mb_s:.1f} "
          f"hashlib_mb_per_s={hashlib_mb_s:.1f} x_vs_hashlib={native_mb_s / hashlib_mb_s:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
