"""The module frame: attributes, the module functions' signatures, run path, import side effects."""
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

import quorvel._quorvel as q


def test_attributes():
    assert q.__doc__ == "Native components of Quorvel."
    assert q.__version__ == "0.1.0"
    assert q.free_threaded_build is False
    assert q.native_version() == "0.1.0"
    assert q.native_version() == q.native_version()


def test_native_version_takes_no_arguments():
    with pytest.raises(TypeError):
        q.native_version(1)


def _run(code):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env,
                          capture_output=True, text=True, check=True).stdout


def test_import_starts_no_thread():
    out = _run("""
        import os
        before = len(os.listdir('/proc/self/task'))
        import quorvel._quorvel
        print(before, len(os.listdir('/proc/self/task')))
    """)
    before, after = map(int, out.split())
    assert before == after


def test_import_pulls_in_no_torch_python_code():
    # The module links LibTorch directly; importing it must not import torch.
    out = _run("""
        import sys
        import quorvel._quorvel
        print('torch' in sys.modules)
    """)
    assert out.strip() == "False"


@pytest.mark.skipif(shutil.which("readelf") is None, reason="needs readelf")
def test_run_path_finds_libtorch_in_the_torch_package():
    module = pathlib.Path(q.__file__)
    dyn = subprocess.run(["readelf", "-d", str(module)], capture_output=True, text=True, check=True).stdout
    line = next(l for l in dyn.splitlines() if "RUNPATH" in l or "RPATH" in l)
    assert "[$ORIGIN/../torch/lib:$ORIGIN/.libs:$ORIGIN/../quorvel.libs]" in line
    assert module.parent.name == "quorvel"


def test_sub_interpreters_are_refused():
    try:
        import _xxsubinterpreters as subinterpreters
    except ImportError:
        pytest.skip("no sub-interpreter support in this interpreter")
    out = _run("""
        import _xxsubinterpreters as si
        interp = si.create()
        try:
            si.run_string(interp, "import quorvel._quorvel")
            print("imported")
        except Exception as error:
            print("refused", type(error).__name__)
    """)
    assert out.startswith("refused")
