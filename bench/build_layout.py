"""Building layouts from Python: time per step, peak memory and memory per
stored rectangle, on the interpreter that runs it.

    PYTHONPATH=build/pypy .venv/pypy/bin/python bench/build_layout.py [flat|hierarchy]

Each scenario runs in a process of its own (the driver below starts them) so
that peak memory belongs to that scenario alone.
"""
import gc
import platform
import resource
import subprocess
import sys
import time

LAYERS = 8
FLAT_RECTANGLES = 1_000_000
LEVELS = 8
FANOUT = 4
LEAF_SHAPES = 50


def rss_mb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize() / 2**20


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


class Steps:
    def __init__(self, scenario):
        self.scenario = scenario
        self.impl = platform.python_implementation()
        self.start = time.perf_counter()

    def done(self, step, extra=""):
        now = time.perf_counter()
        print(f"{self.impl}\t{self.scenario}\t{step}\t{(now - self.start) * 1e3:.0f}\t{rss_mb():.0f}\t{peak_mb():.0f}\t{extra}")
        sys.stdout.flush()
        self.start = time.perf_counter()


def flat():
    from _core import Cell, Design, LayerId, Library, Shape, Technology, Vertex
    steps = Steps("flat 1M rectangles")
    gc.collect()
    before = rss_mb()
    layers = [LayerId(i) for i in range(LAYERS)]
    cell = Cell("flat")
    for i in range(FLAT_RECTANGLES):
        x, y = (i % 1000) * 200, (i // 1000) * 200
        cell.add_shape(layers[i % LAYERS], Shape.rectangle(Vertex(x, y), Vertex(x + 100, y + 50)))
    gc.collect()
    per_rect = (rss_mb() - before) * 2**20 / FLAT_RECTANGLES
    steps.done("add_shape x 1M", f"{per_rect:.0f} B/rectangle")
    lib = Library("flat")
    lib.add_cell(cell)
    steps.done("Library.add_cell")
    design = Design(Technology(), lib)
    steps.done("Design(tech, lib)")
    del cell
    gc.collect()
    steps.done("drop the Python cell")
    return design


def hierarchy():
    from _core import Cell, Design, Instance, LayerId, Library, Orientation, Shape, Technology, Vertex
    steps = Steps(f"{FANOUT}-way x {LEVELS} levels")
    lib = Library("tree")
    leaf = Cell("level0")
    for i in range(LEAF_SHAPES):
        leaf.add_shape(LayerId(i % LAYERS), Shape.rectangle(Vertex(i * 10, 0), Vertex(i * 10 + 5, 100)))
    child = lib.add_cell(leaf)
    size = 1000
    orientations = [Orientation.R0, Orientation.R90, Orientation.MX, Orientation.MX270]
    for level in range(1, LEVELS + 1):
        cell = Cell(f"level{level}")
        for k in range(FANOUT):
            cell.add_instance(Instance(f"i{k}", child, (k % 2) * size, (k // 2) * size, orientations[k]), lib)
        child = lib.add_cell(cell)
        size *= 2
    steps.done("build", f"{FANOUT ** LEVELS * LEAF_SHAPES:,} flattened shapes")
    design = Design(Technology(), lib)
    steps.done("Design(tech, lib)")
    return design


def main():
    if len(sys.argv) > 1:
        {"flat": flat, "hierarchy": hierarchy}[sys.argv[1]]()
        return
    interpreters = {"PyPy": ".venv/pypy/bin/python", "CPython": ".venv/cpython/bin/python"}
    paths = {"PyPy": "build/pypy", "CPython": "build/cpython"}
    print(f"{'interpreter':<11} {'scenario':<20} {'step':<22} {'ms':>8} {'RSS MB':>8} {'peak MB':>8}  note")
    for impl, python in interpreters.items():
        for scenario in ("flat", "hierarchy"):
            out = subprocess.run([python, __file__, scenario], env={"PYTHONPATH": paths[impl]},
                                 capture_output=True, text=True, check=True).stdout
            for line in out.splitlines():
                i, s, step, ms, rss, peak, note = line.split("\t")
                print(f"{i:<11} {s:<20} {step:<22} {ms:>8} {rss:>8} {peak:>8}  {note}")


if __name__ == "__main__":
    main()
