"""Building one cell from Python beside gdstk: 1,000,000 rectangles and
250,000 twelve-point polygons added to one cell, by the calls that take a
Vertex per point and by the flat-coordinate calls, on PyPy and CPython.

    .venv/cpython/bin/python bench/build_vs_gdstk.py [--build build] [--rounds 5]

Every measurement runs in a fresh process; the figure is the median over
--rounds of them. The time covers making the points and shapes in Python and
adding them to the cell, nothing else (start-up and imports are left out).
gdstk runs on CPython only: it does not build on PyPy (it needs Qhull).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHILD = "BUILD_VS_GDSTK_CHILD"
RECTANGLES = 1_000_000
POLYGONS = 250_000
# A twelve-point outline (an L with notches), moved per copy.
OUTLINE = [(0, 0), (60, 0), (60, 10), (50, 10), (50, 20), (60, 20), (60, 30), (20, 30), (20, 60), (10, 60),
           (10, 50), (0, 50)]


def run(tool, scenario, way):
    if tool == "gdstk":
        import gdstk
        cell = gdstk.Cell("top")
        start = time.perf_counter()
        if scenario == "rectangles":
            for i in range(RECTANGLES):
                x, y = (i % 1000) * 200, (i // 1000) * 200
                cell.add(gdstk.rectangle((x, y), (x + 100, y + 50), layer=i % 8))
        else:
            for i in range(POLYGONS):
                x, y = (i % 500) * 100, (i // 500) * 100
                cell.add(gdstk.Polygon([(x + px, y + py) for px, py in OUTLINE], layer=i % 8))
        return time.perf_counter() - start
    from array import array
    from _core import Cell, LayerId, Shape, Vertex
    cell = Cell("top")
    layers = [LayerId(k) for k in range(8)]
    start = time.perf_counter()
    if scenario == "rectangles" and way == "vertex":
        for i in range(RECTANGLES):
            x, y = (i % 1000) * 200, (i // 1000) * 200
            cell.add_shape(layers[i % 8], Shape.rectangle(Vertex(x, y), Vertex(x + 100, y + 50)))
    elif scenario == "rectangles":
        per_layer = [array("i") for _ in range(8)]
        for i in range(RECTANGLES):
            x, y = (i % 1000) * 200, (i // 1000) * 200
            per_layer[i % 8].extend((x, y, x + 100, y + 50))
        for k in range(8):
            cell.add_rectangles(layers[k], per_layer[k])
    elif way == "vertex":
        for i in range(POLYGONS):
            x, y = (i % 500) * 100, (i // 500) * 100
            cell.add_shape(layers[i % 8], Shape.polygon([Vertex(x + px, y + py) for px, py in OUTLINE]))
    else:
        flat = [c for p in OUTLINE for c in p]
        xy = array("i", flat)
        for i in range(POLYGONS):
            x, y = (i % 500) * 100, (i // 500) * 100
            for k in range(0, 24, 2):
                xy[k] = flat[k] + x
                xy[k + 1] = flat[k + 1] + y
            cell.add_shape(layers[i % 8], Shape.polygon_from_coordinates(xy))
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    build = os.path.abspath(os.path.join(REPO, args.build))
    runs = [("ours, PyPy", "pypy", "vertex"), ("ours, PyPy", "pypy", "flat"),
            ("ours, CPython", "cpython", "vertex"), ("ours, CPython", "cpython", "flat"),
            ("gdstk, CPython", "gdstk", "-")]
    print(f"# building one cell: median of {args.rounds} fresh processes; ms; x gdstk = gdstk's time / ours")
    print(f"# vertex: Shape.rectangle(Vertex, Vertex) / Shape.polygon([Vertex...]) + add_shape; "
          f"flat: Cell.add_rectangles(layer, array('i')) once per layer / "
          f"Shape.polygon_from_coordinates(array('i')) + add_shape")
    results = {}
    for scenario in ("rectangles", "polygons"):
        for label, tool, way in runs:
            times = []
            for _ in range(args.rounds):
                if tool == "gdstk":
                    argv, env = [os.path.join(REPO, ".venv/cpython/bin/python")], {}
                else:
                    argv, env = [os.path.join(REPO, f".venv/{tool}/bin/python")], {"PYTHONPATH": os.path.join(build, tool)}
                env = {**{k: v for k, v in os.environ.items() if k != "PYTHONPATH"}, **env,
                       CHILD: json.dumps([tool, scenario, way])}
                r = subprocess.run(argv + [os.path.abspath(__file__)], env=env, capture_output=True, text=True)
                if r.returncode != 0:
                    times = None
                    print(f"# {label} {scenario} {way}: failed: {r.stderr.strip().splitlines()[-1:]}", file=sys.stderr)
                    break
                times.append(float(r.stdout.strip().splitlines()[-1]))
            results[scenario, label, way] = statistics.median(times) if times else None
    header = f"{'scenario':<34} {'tool':<16} {'calls':<8} {'ms':>8} {'x gdstk':>8}"
    print(header)
    print("-" * len(header))
    for scenario, what in (("rectangles", f"{RECTANGLES:,} rectangles"), ("polygons", f"{POLYGONS:,} 12-point polygons")):
        g = results.get((scenario, "gdstk, CPython", "-"))
        for label, tool, way in runs:
            t = results[scenario, label, way]
            shown = "failed" if t is None else f"{t * 1e3:8.0f} {g / t if g and t else float('nan'):8.2f}"
            print(f"{what:<34} {label:<16} {way:<8} {shown}")
            what = ""


if __name__ == "__main__":
    if CHILD in os.environ:
        tool, scenario, way = json.loads(os.environ[CHILD])
        print(run(tool, scenario, way))
    else:
        main()
