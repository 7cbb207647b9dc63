"""The committed Unicode tables are what the generator makes from the installed data."""
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
GENERATOR = ROOT / "tools" / "gen_unicode_tables.py"
COMMITTED = ROOT / "src" / "document"
UNICODE_DIR = pathlib.Path("/usr/share/unicode")
SOURCES = ("UnicodeData.txt", "DerivedCoreProperties.txt", "SpecialCasing.txt")
OUTPUTS = ("unicode_tables.hpp", "unicode_tables.cpp", "unicode_classes.hpp", "unicode_classes.cpp")

pytestmark = pytest.mark.skipif(
    not all((UNICODE_DIR / name).exists() for name in SOURCES),
    reason="the Unicode Character Database (Debian's unicode-data) is not installed")


def generate(unicode_dir, out_dir, env=None):
    return subprocess.run(
        [sys.executable, str(GENERATOR), "--unicode-dir", str(unicode_dir), "--out-dir", str(out_dir)],
        capture_output=True, text=True, env=env)


def assert_matches_committed(out_dir):
    for name in OUTPUTS:
        assert (out_dir / name).read_text(encoding="utf-8") == (COMMITTED / name).read_text(encoding="utf-8"), name


def test_regenerated_tables_match_committed(tmp_path):
    result = generate(UNICODE_DIR, tmp_path)
    assert result.returncode == 0, result.stderr
    assert_matches_committed(tmp_path)


@pytest.fixture
def data_copy(tmp_path):
    data = tmp_path / "ucd"
    data.mkdir()
    for name in SOURCES + ("DerivedAge.txt",):
        if (UNICODE_DIR / name).exists():
            shutil.copy(UNICODE_DIR / name, data / name)
    return data


def append(path, text):
    with open(path, "a", encoding="utf-8") as f:
        f.write(text)


def test_code_points_newer_than_15_1_are_left_out(data_copy, tmp_path):
    # A newer database adds a case pair (U+1C89/U+1C8A came with Unicode 16.0).
    append(data_copy / "UnicodeData.txt",
           "1C89;CYRILLIC CAPITAL LETTER TJE;Lu;0;L;;;;;N;;;;1C8A;\n"
           "1C8A;CYRILLIC SMALL LETTER TJE;Ll;0;L;;;;;N;;;1C89;;1C89\n")
    append(data_copy / "DerivedCoreProperties.txt",
           "1C89 ; Uppercase\n1C8A ; Lowercase\n1C89..1C8A ; Cased\n")
    append(data_copy / "DerivedAge.txt", "1C89..1C8A ; 16.0\n")
    out = tmp_path / "out"
    result = generate(data_copy, out)
    assert result.returncode == 0, result.stderr
    assert_matches_committed(out)


def test_unexpected_table_sizes_fail(data_copy, tmp_path):
    # Without an age the new pair stays in, and the counts no longer match.
    append(data_copy / "UnicodeData.txt",
           "1C89;CYRILLIC CAPITAL LETTER TJE;Lu;0;L;;;;;N;;;;1C8A;\n")
    result = generate(data_copy, tmp_path / "out")
    assert result.returncode != 0
    assert "lower_pairs: got 1433, expected 1432" in result.stderr
    assert not (tmp_path / "out").exists()


def test_class_data_of_another_unicode_version_is_refused(tmp_path):
    # A stand-in unicodedata2 at another version, found first on the path.
    fake = tmp_path / "fake"
    fake.mkdir()
    (fake / "unicodedata2.py").write_text("from unicodedata import *\nunidata_version = '16.0.0'\n")
    env = dict(os.environ, PYTHONPATH=str(fake))
    result = generate(UNICODE_DIR, tmp_path / "out", env=env)
    assert result.returncode != 0
    assert "unicodedata2 is at Unicode 16.0.0, expected 15.1.0" in result.stderr
    assert not (tmp_path / "out").exists()
