"""Reading the largest GDSII file of the shared corpus that holds array
references (AREF), with and without read_gds_file(path, arrays=True), on PyPy
and CPython. Run through scripts/bench, or:

    .venv/cpython/bin/python bench/read_arrays.py [--runs 5] [--build DIR] [--file PATH]

Every read runs in a fresh process; the table shows medians over --runs of
them: the time of the read call alone (perf_counter; start-up and import left
out), and the peak resident memory (VmHWM) the read added to the process.
MB is 10^6 bytes.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INTERPRETERS = {"PyPy": ".venv/pypy/bin/python", "CPython": ".venv/cpython/bin/python"}

CHILD = r"""
import gc, json, sys, time
from _core import read_gds_file

def vm_hwm():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
path, arrays = sys.argv[1], sys.argv[2] == "1"
gc.collect()
before = vm_hwm()
start = time.perf_counter()
library, _ = read_gds_file(path, arrays=arrays)
seconds = time.perf_counter() - start
peak = vm_hwm() - before
arefs = copies = 0
for cell in library.get_cells():
    for i in cell.get_instances():
        if i.is_array():
            arefs += 1
            copies += i.columns * i.rows
print(json.dumps({"seconds": seconds, "peak": peak, "arefs": arefs, "copies": copies}))
"""


def largest_with_arrays(corpus):
    """The largest .gds file under `corpus` that holds an AREF record."""
    aref = b"\x00\x04\x0b\x00"  # an AREF record: 4 bytes, kind 0x0B, no data
    found = []
    for root, _, names in os.walk(corpus):
        for name in names:
            if name.endswith(".gds"):
                path = os.path.join(root, name)
                with open(path, "rb") as f:
                    if aref in f.read():
                        found.append((os.path.getsize(path), path))
    return max(found)[1] if found else None


def measure(python, build, path, arrays):
    env = dict(os.environ, PYTHONPATH=os.path.join(REPO, build, "pypy" if "pypy" in python else "cpython"))
    done = subprocess.run([os.path.join(REPO, python), "-c", CHILD, path, "1" if arrays else "0"], env=env,
                          capture_output=True, text=True, timeout=600)
    if done.returncode != 0:
        raise SystemExit(f"{python} failed: {done.stderr.strip()[-500:]}")
    return json.loads(done.stdout.splitlines()[-1])


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--runs", type=int, default=5, help="fresh processes per measurement (default 5)")
    ap.add_argument("--build", default="build", help="build directory holding pypy/ and cpython/ (default build)")
    ap.add_argument("--corpus", default=os.path.join(REPO, "..", "shared", "corpus"))
    ap.add_argument("--file", help="the file to read (default: the corpus's largest holding AREFs)")
    args = ap.parse_args()
    path = args.file or largest_with_arrays(args.corpus)
    if path is None:
        raise SystemExit(f"no file with array references under {args.corpus}")
    print(f"{os.path.relpath(path, args.corpus) if not args.file else path}: "
          f"{os.path.getsize(path) / 1e6:.2f} MB, medians of {args.runs} fresh processes")
    print(f"{'interpreter':<12} {'arrays':<8} {'read ms':>9} {'peak MB':>9} {'AREFs kept':>11} {'copies':>10}")
    for name, python in INTERPRETERS.items():
        for arrays in (False, True):
            runs = [measure(python, args.build, path, arrays) for _ in range(args.runs)]
            ms = statistics.median(r["seconds"] for r in runs) * 1000
            mb = statistics.median(r["peak"] for r in runs) / 1e6
            print(f"{name:<12} {str(arrays):<8} {ms:>9.1f} {mb:>9.1f} {runs[0]['arefs']:>11} {runs[0]['copies']:>10}")


if __name__ == "__main__":
    main()
