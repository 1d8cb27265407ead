"""Small files that once took exponential time or printed exponentially many
lines, and a file of a million empty structures, read on PyPy and CPython.
Run through scripts/bench, or:

    .venv/cpython/bin/python bench/hostile_files.py [--runs 3] [--build DIR] [--cells N]

Every read runs in a fresh process (a generous timeout of 300 s); the table
shows medians over --runs of them:
- stars N: a leaf holding a star polygon that fails to triangulate, placed
  four times per level, N levels deep (tests/python/hostile.py): the time of
  the read and the lines it wrote on standard error;
- wrapping N: a leaf of two polygons spanning the 32-bit range, placed four
  times per level at offsets whose sums wrap: the time until the read loads
  or is refused, and which;
- empty: --cells structures holding nothing (about 44 bytes each in the
  file): the time of the read and the memory it holds per cell afterwards
  (the resident set size after the read, less the one before, over the
  number of cells; the file's bytes are not held).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "python"))
import hostile  # noqa: E402

INTERPRETERS = {"PyPy": ".venv/pypy/bin/python", "CPython": ".venv/cpython/bin/python"}

CHILD = r"""
import gc, json, sys, time
from _core import read_gds_file

def rss():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
gc.collect()
before = rss()
start = time.perf_counter()
try:
    library, _ = read_gds_file(sys.argv[1])
    outcome = "loaded"
except OSError as error:
    library, outcome = None, "refused"
seconds = time.perf_counter() - start
gc.collect()
held = rss() - before
print(json.dumps({"seconds": seconds, "outcome": outcome, "held": held}))
"""


def run(python, build, path):
    env = dict(os.environ, PYTHONPATH=build)
    done = subprocess.run([python, "-c", CHILD, path], env=env, capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise RuntimeError(done.stderr[-2000:])
    result = json.loads(done.stdout)
    result["lines"] = done.stderr.count("\n")
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--build", default=os.path.join(REPO, "build"))
    parser.add_argument("--cells", type=int, default=1_000_000)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        files = []
        for levels in (10, 12, 13, 24):
            files.append((f"stars {levels}", hostile.failing_stars(levels)))
        for levels in (10, 12, 13, 24):
            files.append((f"wrapping {levels}", hostile.wrapping_levels(levels)))
        files.append(("empty", hostile.empty_structures(args.cells)))
        paths = []
        for name, data in files:
            path = os.path.join(tmp, name.replace(" ", "_") + ".gds")
            with open(path, "wb") as f:
                f.write(data)
            paths.append((name, path, len(data)))

        rows = {}
        for interpreter, python in INTERPRETERS.items():
            build = os.path.join(args.build, "pypy" if interpreter == "PyPy" else "cpython")
            for name, path, size in paths:
                results = [run(os.path.join(REPO, python), build, path) for _ in range(args.runs)]
                seconds = statistics.median(r["seconds"] for r in results)
                if name == "empty":
                    held = statistics.median(r["held"] for r in results) / args.cells
                    cell = f"{seconds:.2f} s, {held:.0f} B/cell"
                elif name.startswith("stars"):
                    cell = f"{seconds * 1000:.0f} ms, {results[0]['lines']} lines"
                else:
                    cell = f"{seconds * 1000:.0f} ms, {results[0]['outcome']}"
                rows.setdefault(f"{name} ({size / 1000:.1f} KB)", {})[interpreter] = cell

    width = max(len(r) for r in rows)
    print(f"{'':<{width}}  {'PyPy':>24}  {'CPython':>24}")
    for row, cells in rows.items():
        print(f"{row:<{width}}  {cells.get('PyPy', '-'):>24}  {cells.get('CPython', '-'):>24}")


if __name__ == "__main__":
    main()
