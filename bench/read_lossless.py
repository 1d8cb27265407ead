"""Reading the largest GDSII files of the shared corpus three ways: plain
read_gds_file(path), read_gds_file(path, arrays=True) and
read_gds_file(path, lossless=True), on PyPy and CPython. Run through
scripts/bench, or:

    .venv/cpython/bin/python bench/read_lossless.py [--runs 5] [--count 5] [--build DIR] [--venv DIR]

Every read runs in a fresh process; the table shows medians over --runs of
them: the time of the read call alone (perf_counter; start-up and import left
out) and the growth of the process's peak resident memory (VmHWM) over the
read, with the ratio of lossless to plain. A mode the module does not offer
shows as "-". MB is 10^6 bytes.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INTERPRETERS = {"PyPy": "pypy", "CPython": "cpython"}
MODES = {"plain": {}, "arrays": {"arrays": True}, "lossless": {"lossless": True}}

CHILD = r"""
import gc, json, sys, time
from _core import read_gds_file

def vm_hwm():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
path, options = sys.argv[1], json.loads(sys.argv[2])
gc.collect()
before = vm_hwm()
try:
    start = time.perf_counter()
    library, _ = read_gds_file(path, **options)
    seconds = time.perf_counter() - start
except TypeError as e:  # a keyword this build does not take
    print(json.dumps({"unsupported": str(e)}))
    sys.exit(0)
peak = vm_hwm() - before
print(json.dumps({"seconds": seconds, "peak": peak, "cells": len(library.get_cells())}))
"""


def largest(corpus, count):
    """The `count` largest GDSII files under `corpus` (by name or by their first record)."""
    found = []
    for root, _, names in os.walk(corpus):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                gds = f.read(4) == b"\x00\x06\x00\x02" or name.lower().endswith((".gds", ".gds2", ".gdsii"))
            if gds:
                found.append((os.path.getsize(path), path))
    return [p for _, p in sorted(found, reverse=True)[:count]]


def measure(python, module_dir, path, options):
    env = dict(os.environ, PYTHONPATH=module_dir)
    done = subprocess.run([python, "-c", CHILD, path, json.dumps(options)], env=env, capture_output=True, text=True,
                          timeout=600)
    if done.returncode != 0:
        raise SystemExit(f"{python} on {path} with {options} failed: {done.stderr.strip()[-500:]}")
    return json.loads(done.stdout.splitlines()[-1])


def median_of(python, module_dir, path, options, runs):
    results = [measure(python, module_dir, path, options) for _ in range(runs)]
    if any("unsupported" in r for r in results):
        return None
    return (statistics.median(r["seconds"] for r in results) * 1000,
            statistics.median(r["peak"] for r in results) / 1e6)


def cell(value, fmt):
    return format(value, fmt) if value is not None else "-"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--runs", type=int, default=5, help="fresh processes per measurement (default 5)")
    ap.add_argument("--count", type=int, default=5, help="how many of the largest files (default 5)")
    ap.add_argument("--build", default=os.path.join(REPO, "build"),
                    help="build directory holding pypy/ and cpython/ (default build)")
    ap.add_argument("--venv", default=os.path.join(REPO, ".venv"),
                    help="directory of the pypy/ and cpython/ virtual environments (default .venv)")
    ap.add_argument("--corpus", default=os.path.join(REPO, "..", "shared", "corpus"))
    args = ap.parse_args()
    files = largest(args.corpus, args.count)
    if not files:
        raise SystemExit(f"no GDSII files under {args.corpus}")
    print(f"medians of {args.runs} fresh processes; read time in ms, peak memory growth in MB; "
          f"x = lossless / plain")
    head = (f"{'file':<44} {'MB':>5} {'interp.':<8} "
            + " ".join(f"{m + ' ms':>12}" for m in MODES) + f" {'x':>5}  "
            + " ".join(f"{m + ' MB':>12}" for m in MODES) + f" {'x':>5}")
    print(head)
    print("-" * len(head))
    for path in files:
        name = os.path.relpath(path, args.corpus)
        short = name if len(name) <= 44 else "..." + name[-41:]
        for label, impl in INTERPRETERS.items():
            python = os.path.join(args.venv, impl, "bin", "python")
            got = {mode: median_of(python, os.path.join(args.build, impl), path, options, args.runs)
                   for mode, options in MODES.items()}
            ms = {m: (g[0] if g else None) for m, g in got.items()}
            mb = {m: (g[1] if g else None) for m, g in got.items()}
            ratio_ms = ms["lossless"] / ms["plain"] if ms["lossless"] is not None and ms["plain"] else None
            ratio_mb = mb["lossless"] / mb["plain"] if mb["lossless"] is not None and mb["plain"] else None
            print(f"{short:<44} {os.path.getsize(path) / 1e6:>5.2f} {label:<8} "
                  + " ".join(f"{cell(ms[m], '.1f'):>12}" for m in MODES) + f" {cell(ratio_ms, '.2f'):>5}  "
                  + " ".join(f"{cell(mb[m], '.1f'):>12}" for m in MODES) + f" {cell(ratio_mb, '.2f'):>5}",
                  flush=True)


if __name__ == "__main__":
    sys.exit(main())
