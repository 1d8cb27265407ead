"""Four everyday scripts, written with this toolkit and with gdstk, timed
side by side: the work after import (median of several runs in one process),
and the import itself.

    ring      a photonic ring resonator with its bus waveguides, 200 times,
              written to a file
    placed    a cell placed 1,000 times in the eight orientations: the top
              cell's box, written to a file (and the same without the write:
              write_gds_file syncs the file and its directory to the disk
              before it returns, which gdstk does not, and on a file this
              small that is most of the time)
    pdk       the IHP SRAM macro read: every cell with its box and its shapes
              per layer/datatype, and the top cell flattened
    edit      the same file read, one cell replaced by an edited copy,
              another renamed, written back

Run through scripts/bench, or:
    .venv/cpython/bin/python bench/scripting.py --build build | .venv/cpython/bin/python bench/table.py
gdstk is installed into the CPython environment from bench/requirements.txt
(on PyPy it builds from source only, which needs Qhull; where it is missing
the PyPy gdstk column stays empty).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SRAM = os.path.join(os.path.dirname(REPO), "shared", "corpus", "ihp_sg13g2", "ihp-sg13g2", "libs.ref", "sg13g2_sram",
                    "gds", "RM_IHPSG13_1P_256x8_c3_bm_bist.gds")
REPEATS = 7


# ---------------------------------------------------------------- this toolkit

def ours(out):
    import _core
    from _core import (Cell, Design, EndStyle, Instance, LayerId, Library, Orientation, Shape, Technology, Vertex,
                       read_gds_file, write_gds_file)

    def ring():
        lib = Library("rings")
        top = Cell("top")
        wg, rib = LayerId(1), LayerId(2)
        for k in range(200):
            x, y = (k % 20) * 40000, (k // 20) * 40000
            top.add_shape(wg, Shape.ring(Vertex(x, y), 9750, 10250, tolerance=1.0))
            for side in (-1, 1):
                yy = y + side * 10600
                top.add_shape(wg, Shape.path([Vertex(x - 15000, yy), Vertex(x + 15000, yy)], 500, EndStyle.Butt))
            top.add_shape(rib, Shape.circle(Vertex(x, y), 12000, tolerance=1.0))
        lib.add_cell(top)
        write_gds_file(Design(Technology(), lib), out)

    def placed(write=True):
        lib = Library("placed")
        leaf = Cell("leaf")
        leaf.add_shape(LayerId(1), Shape.rectangle(Vertex(0, 0), Vertex(1000, 200)))
        leaf.add_shape(LayerId(2), Shape.polygon([Vertex(0, 0), Vertex(500, 0), Vertex(0, 700)]))
        leaf.add_shape(LayerId(3), Shape.path([Vertex(0, 0), Vertex(800, 0), Vertex(800, 800)], 50, EndStyle.Butt))
        leaf_id = lib.add_cell(leaf)
        top = Cell("top")
        orientations = [Orientation.R0, Orientation.R90, Orientation.R180, Orientation.R270, Orientation.MX,
                        Orientation.MX90, Orientation.MX180, Orientation.MX270]
        for k in range(1000):
            top.add_instance(Instance(f"i{k}", leaf_id, (k % 40) * 3000, (k // 40) * 3000, orientations[k % 8]), lib)
        lib.add_cell(top)
        box = top.bbox(lib)
        if write:
            write_gds_file(Design(Technology(), lib), out)
        return box

    def pdk():
        lib, _ = read_gds_file(SRAM, arrays=True, lossless=True)
        report = []
        for cell_id, cell in lib.get_cells_with_ids():
            counts = {(l.layer, l.datatype): cell.count_shapes_on_layer(l) for l in cell.get_layers()}
            report.append((cell.name, cell.bbox(lib), counts))
        top = lib.get_top_cells()[0]
        flat = top.flatten(lib)
        return report, sum(flat.count_shapes_on_layer(l) for l in flat.get_layers())

    def edit():
        lib, dbu = read_gds_file(SRAM, arrays=True, lossless=True)
        cell_id = lib.get_id_by_name("RSC_IHPSG13_NAND2X2")
        cell = lib.get_cell(cell_id)
        cell.add_shape(LayerId(8, 0), Shape.rectangle(Vertex(0, 0), Vertex(100, 100)))
        lib.replace_cell(cell_id, cell)
        lib.rename_cell(lib.get_id_by_name("RSC_IHPSG13_NOR3X2"), "RSC_IHPSG13_NOR3X2_B")
        tech = Technology()
        tech.dbu_uu = dbu
        write_gds_file(Design(tech, lib), out)

    return {"ring": ring, "placed": placed, "placed, no write": lambda: placed(False), "pdk": pdk, "edit": edit}


# ---------------------------------------------------------------- gdstk

def peer(out):
    import gdstk

    def ring():
        lib = gdstk.Library("rings")
        top = lib.new_cell("top")
        for k in range(200):
            x, y = (k % 20) * 40.0, (k // 20) * 40.0
            top.add(gdstk.ellipse((x, y), 10.25, inner_radius=9.75, tolerance=0.001, layer=1))
            for side in (-1, 1):
                yy = y + side * 10.6
                top.add(gdstk.FlexPath([(x - 15, yy), (x + 15, yy)], 0.5, layer=1, simple_path=True))
            top.add(gdstk.ellipse((x, y), 12.0, tolerance=0.001, layer=2))
        lib.write_gds(out)

    def placed(write=True):
        lib = gdstk.Library("placed")
        leaf = lib.new_cell("leaf")
        leaf.add(gdstk.rectangle((0, 0), (1.0, 0.2), layer=1))
        leaf.add(gdstk.Polygon([(0, 0), (0.5, 0), (0, 0.7)], layer=2))
        leaf.add(gdstk.FlexPath([(0, 0), (0.8, 0), (0.8, 0.8)], 0.05, layer=3, simple_path=True))
        top = lib.new_cell("top")
        for k in range(1000):
            o = k % 8
            top.add(gdstk.Reference(leaf, ((k % 40) * 3.0, (k // 40) * 3.0), rotation=(o % 4) * 1.5707963267948966,
                                    x_reflection=o >= 4))
        box = top.bounding_box()
        if write:
            lib.write_gds(out)
        return box

    def pdk():
        lib = gdstk.read_gds(SRAM)
        report = []
        for cell in lib.cells:
            counts = {}
            for p in cell.polygons:
                counts[p.layer, p.datatype] = counts.get((p.layer, p.datatype), 0) + 1
            for p in cell.paths:
                for layer, datatype in zip(p.layers, p.datatypes):
                    counts[layer, datatype] = counts.get((layer, datatype), 0) + 1
            report.append((cell.name, cell.bounding_box(), counts))
        top = lib.top_level()[0]
        flat = top.copy(top.name + "_flat").flatten()
        return report, len(flat.polygons) + len(flat.paths)

    def edit():
        lib = gdstk.read_gds(SRAM)
        cells = {c.name: c for c in lib.cells}
        cells["RSC_IHPSG13_NAND2X2"].add(gdstk.rectangle((0, 0), (0.1, 0.1), layer=8))
        cells["RSC_IHPSG13_NOR3X2"].name = "RSC_IHPSG13_NOR3X2_B"
        lib.write_gds(out)

    return {"ring": ring, "placed": placed, "placed, no write": lambda: placed(False), "pdk": pdk, "edit": edit}


# ---------------------------------------------------------------- the driver

def child(tool):
    """Times the import and each script; prints one JSON line."""
    started = time.perf_counter()
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "out.gds")
        scripts = ours(out) if tool == "ours" else peer(out)
        imported = time.perf_counter() - started
        result = {"import": imported}
        for name, script in scripts.items():
            script()  # warm up (PyPy's JIT, the file cache)
            times = []
            for _ in range(REPEATS):
                t = time.perf_counter()
                script()
                times.append(time.perf_counter() - t)
            result[name] = statistics.median(times)
    print("SCRIPTING-RESULT " + json.dumps(result))


def run(interpreter, tool, pythonpath):
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    if pythonpath:
        env["PYTHONPATH"] = pythonpath
    r = subprocess.run([interpreter, os.path.abspath(__file__), "--child", tool], env=env, capture_output=True,
                       text=True, timeout=900)
    for line in r.stdout.splitlines():
        if line.startswith("SCRIPTING-RESULT "):
            return json.loads(line[len("SCRIPTING-RESULT "):])
    print(f"# {tool} on {interpreter}: {(r.stderr.strip().splitlines() or ['no output'])[-1]}", file=sys.stderr)
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(REPO, "build"))
    parser.add_argument("--child", choices=["ours", "gdstk"])
    parser.add_argument("--pypy", default=os.path.join(REPO, ".venv", "pypy", "bin", "python"))
    parser.add_argument("--cpython", default=os.path.join(REPO, ".venv", "cpython", "bin", "python"))
    args = parser.parse_args()
    if args.child:
        child(args.child)
        return
    columns = [("ours PyPy", args.pypy, "ours", os.path.join(args.build, "pypy")),
               ("ours CPython", args.cpython, "ours", os.path.join(args.build, "cpython")),
               ("gdstk PyPy", args.pypy, "gdstk", None),
               ("gdstk CPython", args.cpython, "gdstk", None)]
    print(f"# median of {REPEATS} runs after one warm-up, milliseconds; import: the first import, once")
    for label, interpreter, tool, path in columns:
        result = run(interpreter, tool, path)
        if result is None:
            continue
        for case in ("import", "ring", "placed", "placed, no write", "pdk", "edit"):
            print(f"{label}\t{case}\t{result[case] * 1000:.1f}")


if __name__ == "__main__":
    main()
