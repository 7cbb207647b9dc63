"""Puts the module under test on sys.path.

QUORVEL_BUILD_DIR names a CMake build tree whose python/ directory holds
quorvel/_quorvel*.so beside a link to the torch package; without it the
installed quorvel package is tested.
"""
import os
import pathlib
import sys

import pytest

_build = os.environ.get("QUORVEL_BUILD_DIR")
if _build:
    sys.path.insert(0, str(pathlib.Path(_build).resolve() / "python"))

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE_DIR / "tests"))
sys.path.insert(0, str(SOURCE_DIR / "tests" / "support"))


@pytest.fixture(scope="session", autouse=True)
def one_intra_op_thread():
    # The engine shares LibTorch's thread team with the torch package. Its default team spins at its
    # barriers, which on a busy machine slows tiny tensor calls down by orders of magnitude; tests that
    # measure threads set their own count.
    import torch

    threads = torch.get_num_threads()
    torch.set_num_threads(1)
    yield
    torch.set_num_threads(threads)


@pytest.fixture(scope="session")
def build_dir():
    if not _build:
        pytest.skip("needs QUORVEL_BUILD_DIR (a CMake build tree)")
    return pathlib.Path(_build).resolve()


@pytest.fixture(scope="session")
def fixture_dir(build_dir):
    return build_dir / "fixtures"


@pytest.fixture(scope="session")
def data_dir():
    return SOURCE_DIR.parent / "shared" / "data" / "ud"
