"""Generates every test fixture into one directory of the build tree.

Each module in tests/support/fixtures/ defines build(out_dir: pathlib.Path); they run in
name order. The run is deterministic, so regenerating gives the same files.
"""
import importlib.util
import pathlib
import sys

SUPPORT = pathlib.Path(__file__).resolve().parent


def main(argv):
    if len(argv) != 2:
        print("usage: make_fixtures.py OUT_DIR", file=sys.stderr)
        return 2
    out_dir = pathlib.Path(argv[1])
    out_dir.mkdir(parents=True, exist_ok=True)
    # The fixture networks are tiny: one intra-op thread is fastest and spares a busy machine.
    import torch

    torch.set_num_threads(1)
    sys.path.insert(0, str(SUPPORT.parent))  # so fixtures can `import support.bundles`
    sys.path.insert(0, str(SUPPORT))         # or `import bundles`
    for path in sorted((SUPPORT / "fixtures").glob("*.py")):
        if path.name.startswith("_"):
            continue
        loader_spec = importlib.util.spec_from_file_location(f"fixtures.{path.stem}", path)
        module = importlib.util.module_from_spec(loader_spec)
        loader_spec.loader.exec_module(module)
        module.build(out_dir)
        print(f"fixtures: {path.stem} done")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
