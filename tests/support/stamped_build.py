"""A fixture directory built once per stamp of its sources, on one torch thread so it is the same on any machine."""

from __future__ import annotations

import pathlib
import shutil
from typing import Callable


def build_once(root: pathlib.Path, stamp: str, build: Callable[[pathlib.Path], None]) -> None:
    import torch

    if (root / "stamp").is_file() and (root / "stamp").read_text() == stamp:
        return
    threads = torch.get_num_threads()
    torch.set_num_threads(1)
    try:
        if root.exists():
            shutil.rmtree(root)
        build(root)
        (root / "stamp").write_text(stamp)
    finally:
        torch.set_num_threads(threads)
