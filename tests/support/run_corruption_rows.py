"""Runs the table of corrupted bundles (the BundleProfileCorruption test) kind by kind in subprocesses and
says which rows crash the engine, which fail otherwise, and how.

    python3 tests/support/run_corruption_rows.py [--build build/test] [--kinds pos,ner] [--report out.md]

A crash (a signal, a sanitizer report, an abort) ends the test binary, so one run per kind cannot say more
than where the first crash happened: the binary names each row before it runs it, the last row named is the
one that crashed, that row is run once more alone to confirm it (and to keep its report on its own), and the
kind goes on after it. Works on the sanitizer build too (--build build/asan), with the leak checker set up as
ctest sets it up and undefined-behaviour reports with their stacks. Prints per kind the crashes with the
first lines of their reports, then the other failures grouped as the test groups them, with counts;
--report writes the same as Markdown.
"""
from __future__ import annotations

import argparse
import collections
import json
import os
import pathlib
import re
import subprocess
import sys
import time

SOURCE = pathlib.Path(__file__).resolve().parents[2]
TEST = "BundleProfileCorruption.*"
ROW = "corruption row: "
FAILED = "corruption row failed: "
SUMMARY = re.compile(r"^\[==========\] \d+ tests? from \d+ test suites? ran", re.M)
# Lines of a sanitizer or LibTorch crash report worth keeping: the headline, the first frames, the summary.
REPORT_LINE = re.compile(r"ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:|SUMMARY:|^\s*#\d+ |"
                         r"terminate called|what\(\):|Aborted|Segmentation|outgrew its memory budget|"
                         r"still running after")
FRAMES = 8
GUARD = re.compile(r"outgrew its memory budget|still running after")


def environment() -> dict:
    env = dict(os.environ)
    env.setdefault("LSAN_OPTIONS", f"use_tls=0:suppressions={SOURCE / 'tests/cpp/support/lsan.supp'}")
    env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1")
    return env


def run(binary: pathlib.Path, rows: str, after: str | None, timeout: float):
    env = environment()
    env["QUORVEL_CORRUPTION_ROWS"] = rows
    env.pop("QUORVEL_CORRUPTION_AFTER", None)
    if after is not None:
        env["QUORVEL_CORRUPTION_AFTER"] = after
    try:
        done = subprocess.run([str(binary), f"--gtest_filter={TEST}"], env=env, capture_output=True, text=True,
                              errors="replace", timeout=timeout)
        return done.returncode, done.stdout, done.stderr
    except subprocess.TimeoutExpired as expired:
        def text(data):
            return data.decode(errors="replace") if isinstance(data, bytes) else (data or "")
        return None, text(expired.stdout), text(expired.stderr) + f"\nno result after {timeout:.0f} s\n"


def crash_report(code, stderr: str) -> list[str]:
    """The first lines of what the crash printed after its row was named."""
    tail = stderr.rsplit(ROW, 1)[-1].splitlines()[1:]
    lines = [line.rstrip() for line in tail if REPORT_LINE.search(line)]
    frames = 0
    kept = []
    for line in lines:
        if re.match(r"^\s*#\d+ ", line):
            frames += 1
            if frames > FRAMES:
                continue
        else:
            frames = 0 if "ERROR:" in line else frames
        kept.append(line.strip())
    if code is not None and code < 0:
        kept.insert(0, f"killed by signal {-code}")
    elif code is None:
        kept.insert(0, "timed out")
    return kept[:2 * FRAMES + 4] or [f"exit code {code}"]


def run_kind(binary: pathlib.Path, kind: str, timeout: float, log=print):
    """(crashes [(row id, report lines, alone)], failures [(row id, group, detail)], seconds)."""
    crashes, failures = [], []
    after = None
    started = time.time()
    while True:
        code, stdout, stderr = run(binary, kind, after, timeout)
        for line in stderr.splitlines():
            if line.startswith(FAILED):
                row, group, detail = (line[len(FAILED):].split("\t") + ["", ""])[:3]
                failures.append((row, group, detail))
        if SUMMARY.search(stdout):
            if "ERROR: LeakSanitizer" in stderr:
                failures.append((f"{kind} (at exit)", "leak report", " | ".join(crash_report(code, stderr)[:6])))
            return crashes, failures, time.time() - started
        named = [line[len(ROW):] for line in stderr.splitlines() if line.startswith(ROW)]
        if not named:
            raise RuntimeError(f"{kind}: the test binary ended before its first row:\n{stdout}\n{stderr}")
        row = named[-1]
        report = crash_report(code, stderr)
        # The test names a row that outgrew its memory or time itself; any other crash is confirmed alone.
        alone = any(GUARD.search(line) for line in report)
        if not alone:
            alone_code, alone_out, alone_err = run(binary, row, None, timeout)
            alone = not SUMMARY.search(alone_out)
            if alone:
                report = crash_report(alone_code, alone_err)
        log(f"  crash: {row}: {report[0] if report else ''}{'' if alone else ' (not when run alone)'}")
        crashes.append((row, report, alone))
        after = row


def descriptions(table: pathlib.Path) -> tuple[list[str], dict]:
    kinds, described = [], {}
    for line in table.read_text(encoding="utf-8").splitlines():
        row = json.loads(line)
        if row["kind"] not in kinds:
            kinds.append(row["kind"])
        described[row["id"]] = row["description"]
    return kinds, described


def render(results, described, markdown: bool) -> str:
    out = []
    total_crashes = sum(len(c) for c, _, _ in results.values())
    total_failures = sum(len(f) for _, f, _ in results.values())
    out.append(f"{'# ' if markdown else ''}{total_crashes} rows crash, {total_failures} more fail")
    for kind, (crashes, failures, seconds) in results.items():
        out.append("")
        out.append(f"{'## ' if markdown else ''}{kind}: {len(crashes)} crash, {len(failures)} fail ({seconds:.0f} s)")
        if crashes:
            out.append(f"{'### ' if markdown else '  '}crash ({len(crashes)})")
            for row, report, alone in crashes:
                note = "" if alone else " (only after the rows before it; alone it does not crash)"
                out.append(f"{'- ' if markdown else '    '}{row} ({described.get(row, '')}){note}")
                for line in report:
                    out.append(f"{'      ' if markdown else '        '}{line}")
        groups = collections.defaultdict(list)
        for row, group, detail in failures:
            groups[group].append((row, detail))
        for group in sorted(groups):
            items = groups[group]
            out.append(f"{'### ' if markdown else '  '}{group} ({len(items)})")
            for row, detail in items:
                text = f"{row} ({described.get(row, '')})" + (f": {detail}" if detail else "")
                out.append(f"{'- ' if markdown else '    '}{text}")
    return "\n".join(out) + "\n"


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build/test", help="build tree with quorvel_tests and its fixtures")
    parser.add_argument("--kinds", default="", help="comma-separated kinds (default: every kind of the table)")
    parser.add_argument("--timeout", type=float, default=3600, help="seconds for one run of the binary")
    parser.add_argument("--report", help="also write the result as Markdown to this file")
    args = parser.parse_args(argv)
    build = pathlib.Path(args.build)
    binary = build / "quorvel_tests"
    kinds, described = descriptions(build / "fixtures" / "corruptions" / "table.jsonl")
    if args.kinds:
        kinds = [kind for kind in args.kinds.split(",") if kind]
    results = {}
    for kind in kinds:
        print(f"{kind} ...", flush=True)
        results[kind] = run_kind(binary, kind, args.timeout, log=lambda text: print(text, flush=True))
        crashes, failures, seconds = results[kind]
        print(f"{kind}: {len(crashes)} crash, {len(failures)} fail ({seconds:.0f} s)", flush=True)
    print()
    print(render(results, described, markdown=False), end="")
    if args.report:
        pathlib.Path(args.report).write_text(render(results, described, markdown=True), encoding="utf-8")
    return 1 if any(c or f for c, f, _ in results.values()) else 0


if __name__ == "__main__":
    sys.exit(main())
