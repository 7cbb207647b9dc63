"""Generates every test fixture into one directory of the build tree.

Each module in tests/support/fixtures/ defines build(out_dir: pathlib.Path); they run in
name order, or with --jobs N in up to N processes side by side (each module writes its own
folders; the transformer packages they share are compiled once). The run is deterministic,
so regenerating gives the same files.
"""
import importlib.util
import pathlib
import subprocess
import sys

SUPPORT = pathlib.Path(__file__).resolve().parent
USAGE = "usage: make_fixtures.py [--jobs N] OUT_DIR"


def _modules():
    return [path for path in sorted((SUPPORT / "fixtures").glob("*.py")) if not path.name.startswith("_")]


def _build(path: pathlib.Path, out_dir: pathlib.Path) -> None:
    # The fixture networks are tiny: one intra-op thread is fastest and spares a busy machine.
    import torch

    torch.set_num_threads(1)
    sys.path.insert(0, str(SUPPORT.parent))  # so fixtures can `import support.bundles`
    sys.path.insert(0, str(SUPPORT))         # or `import bundles`
    loader_spec = importlib.util.spec_from_file_location(f"fixtures.{path.stem}", path)
    module = importlib.util.module_from_spec(loader_spec)
    loader_spec.loader.exec_module(module)
    module.build(out_dir)
    print(f"fixtures: {path.stem} done", flush=True)


def _side_by_side(modules, out_dir: pathlib.Path, jobs: int) -> int:
    from concurrent.futures import ThreadPoolExecutor

    def run(path):
        return subprocess.run([sys.executable, __file__, "--only", path.stem, str(out_dir)]).returncode

    with ThreadPoolExecutor(jobs) as pool:
        codes = list(pool.map(run, modules))
    failed = [path.stem for path, code in zip(modules, codes) if code != 0]
    if failed:
        print(f"fixtures: failed: {', '.join(failed)}", file=sys.stderr)
        return 1
    return 0


def main(argv):
    arguments = argv[1:]
    jobs = 1
    only = None
    while len(arguments) > 1 and arguments[0] in ("--jobs", "--only"):
        if arguments[0] == "--jobs":
            jobs = int(arguments[1]) if arguments[1].isdigit() and int(arguments[1]) > 0 else 0
        else:
            only = arguments[1]
        arguments = arguments[2:]
    if len(arguments) != 1 or jobs < 1:
        print(USAGE, file=sys.stderr)
        return 2
    out_dir = pathlib.Path(arguments[0])
    out_dir.mkdir(parents=True, exist_ok=True)
    modules = _modules()
    if only is not None:
        modules = [path for path in modules if path.stem == only]
        if not modules:
            print(f"fixtures: no module {only!r}", file=sys.stderr)
            return 2
    if jobs > 1 and len(modules) > 1:
        return _side_by_side(modules, out_dir, jobs)
    for path in modules:
        _build(path, out_dir)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
