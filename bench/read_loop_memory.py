"""Memory held by a loop that reads a large GDSII file and drops the result,
and by one that builds large cells and drops them: the resident set size
(RSS) should stay flat, on PyPy too, whose collector only sees the small
wrapper objects unless the module tells it about the memory behind them.

    .venv/pypy/bin/python bench/read_loop_memory.py [--build build/pypy] [--mb 50] [--reads 50]

The file (concave polygons, about --mb MB) is generated once into --data and
reused. The script prints RSS after every tenth cell and every tenth read,
then the spread of those figures after the first as a percentage of their
median.
"""
import argparse
import os
import statistics
import subprocess
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "bench"))
import gds_io  # noqa: E402  the file generator the read benchmark uses


def rss_mb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def spread(samples):
    later = samples[1:] or samples
    return 100 * (max(later) - min(later)) / statistics.median(later)


def loop(what, times, step):
    """Runs step(i) for i = 1..times, printing RSS after every tenth."""
    samples = []
    for i in range(1, times + 1):
        step(i)
        if i % 10 == 0:
            samples.append(rss_mb())
            print(f"  after {what} {i:3d}: RSS {samples[-1]:7.0f} MB")
    if samples:
        print(f"{what}: RSS spread after the first sample {spread(samples):.1f} %")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(REPO, "build", "pypy" if "__pypy__" in sys.builtin_module_names else "cpython"))
    ap.add_argument("--data", default="/tmp/gds-bench", help="scratch directory for the file (default /tmp/gds-bench)")
    ap.add_argument("--mb", type=float, default=50)
    ap.add_argument("--reads", type=int, default=50)
    ap.add_argument("--cells", type=int, default=50)
    ap.add_argument("--shapes", type=int, default=200_000, help="shapes in each built cell")
    ap.add_argument("--generate", metavar="PATH", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.generate:
        data, _ = gds_io.gen_concave(int(args.mb * 1e6))
        with open(args.generate + ".tmp", "wb") as f:
            f.write(data)
        os.replace(args.generate + ".tmp", args.generate)
        return
    sys.path.insert(0, args.build)
    from _core import Cell, LayerId, Shape, Vertex, read_gds_file

    os.makedirs(args.data, exist_ok=True)
    path = os.path.join(args.data, f"read_loop_concave_{args.mb:g}mb.gds")
    if not os.path.exists(path):  # made in a process of its own, so that this one starts small
        subprocess.run([sys.executable, __file__, "--generate", path, "--mb", str(args.mb)], check=True)
    size_mb = os.path.getsize(path) / 1e6
    print(f"{sys.implementation.name} {sys.version.split()[0]}; file {size_mb:.1f} MB; RSS at start {rss_mb():.0f} MB")

    def read_and_drop(i):
        lib, _ = read_gds_file(path)
        del lib

    layer = LayerId(1)

    def build_and_drop(i):
        cell = Cell(f"c{i}")
        for k in range(args.shapes):
            x = (k % 1000) * 10
            y = (k // 1000) * 10
            cell.add_shape(layer, Shape.rectangle(Vertex(x, y), Vertex(x + 5, y + 5)))
        del cell

    # Cells first: after the reads, the allocator's free memory would hide them.
    loop(f"cell of {args.shapes} shapes", args.cells, build_and_drop)
    loop("read", args.reads, read_and_drop)


if __name__ == "__main__":
    main()
