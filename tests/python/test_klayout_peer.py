"""KLayout, run in batch mode, reads every kind of file the export writes and
finds the same cells, shapes and placements."""
import json
import shutil
import subprocess

import pytest

import gdsii as g
from _core import Cell, Design, Instance, LayerId, Library, Orientation, Shape, Technology, Vertex, read_gds_file, \
    write_gds_file

KLAYOUT = shutil.which("klayout")
pytestmark = pytest.mark.skipif(KLAYOUT is None, reason="KLayout is installed by scripts/setup")

DUMP = r"""
import json, pya
layout = pya.Layout()
layout.read(INPUT)
out = {"dbu": layout.dbu, "cells": {}}
for cell in layout.each_cell():
    shapes, refs = [], []
    for li in layout.layer_indexes():
        info = layout.get_info(li)
        for s in cell.shapes(li).each():
            if s.is_path():
                p = s.path
                shapes.append(["path", info.layer, [[q.x, q.y] for q in p.each_point()], p.width,
                               [p.bgn_ext, p.end_ext, p.round]])
            elif s.is_box() or s.is_polygon():
                poly = s.polygon
                shapes.append(["polygon", info.layer, sorted([q.x, q.y] for q in poly.each_point_hull())])
    for inst in cell.each_inst():
        t = inst.cell_inst.trans
        refs.append([layout.cell(inst.cell_index).name, t.disp.x, t.disp.y, t.angle, t.is_mirror()])
    out["cells"][cell.name] = {"shapes": sorted(shapes), "refs": sorted(refs)}
open(OUTPUT, "w").write(json.dumps(out))
"""


def klayout_dump(tmp_path, gds):
    script = tmp_path / "dump.py"
    result = tmp_path / "dump.json"
    script.write_text(f"INPUT = {str(gds)!r}\nOUTPUT = {str(result)!r}\n" + DUMP)
    subprocess.run([KLAYOUT, "-b", "-r", str(script)], check=True, capture_output=True, timeout=120)
    return json.loads(result.read_text())


# KLayout's (rotation in degrees, mirrored) for each orientation: it also
# mirrors about the x axis first and rotates counter-clockwise afterwards.
KLAYOUT_TRANS = {"R0": (0, False), "R90": (90, False), "R180": (180, False), "R270": (270, False),
                 "MX": (0, True), "MX90": (90, True), "MX180": (180, True), "MX270": (270, True)}


def test_klayout_reads_our_shapes_and_placements(tmp_path):
    lib = Library("peer")
    leaf = Cell("leaf")
    leaf.add_shape(LayerId(1), Shape.rectangle(Vertex(0, 0), Vertex(100, 50)))
    leaf.add_shape(LayerId(1), Shape.rectangle(Vertex(300, 80), Vertex(200, 60)))  # corners reversed
    l_shape = [(0, 0), (200, 0), (200, 100), (100, 100), (100, 200), (0, 200)]
    leaf.add_shape(LayerId(255), Shape.polygon([Vertex(x, y) for x, y in l_shape]))
    leaf_id = lib.add_cell(leaf)
    top = Cell("top")
    for k, name in enumerate(KLAYOUT_TRANS):
        top.add_instance(Instance(f"i{k}", leaf_id, 1000 * k, -500 * k, getattr(Orientation, name)), lib)
    lib.add_cell(top)
    lib.add_cell(Cell("lonely"))
    gds = tmp_path / "ours.gds"
    tech = Technology()
    tech.dbu_uu = 2000
    write_gds_file(Design(tech, lib), str(gds))

    seen = klayout_dump(tmp_path, gds)
    assert seen["dbu"] == pytest.approx(0.0005)
    assert set(seen["cells"]) == {"leaf", "top", "lonely"}
    assert seen["cells"]["lonely"] == {"shapes": [], "refs": []}
    assert seen["cells"]["leaf"]["shapes"] == sorted([
        ["polygon", 1, sorted([[0, 0], [100, 0], [100, 50], [0, 50]])],
        ["polygon", 1, sorted([[200, 60], [300, 60], [300, 80], [200, 80]])],
        ["polygon", 255, sorted([list(p) for p in l_shape])],
    ])
    assert seen["cells"]["top"]["refs"] == sorted(
        ["leaf", 1000 * k, -500 * k, KLAYOUT_TRANS[name][0] // 90, KLAYOUT_TRANS[name][1]]
        for k, name in enumerate(KLAYOUT_TRANS))


def test_klayout_reads_our_paths(tmp_path):
    source = tmp_path / "paths.gds"
    source.write_bytes(g.library("L", [g.structure(
        "wires",
        g.path(3, [(0, 0), (1000, 0), (1000, 500)], 100, 0),
        g.path(3, [(0, 100), (800, 100)], 40, 1),
        g.path(4, [(0, 200), (800, 200)], 60, 2),
    )]))
    lib, dbu = read_gds_file(str(source))
    ours = tmp_path / "ours.gds"
    write_gds_file(Design(Technology(), lib), str(ours))
    seen = klayout_dump(tmp_path, ours)
    assert seen["cells"]["wires"]["shapes"] == sorted([
        ["path", 3, [[0, 0], [1000, 0], [1000, 500]], 100, [0, 0, False]],
        ["path", 3, [[0, 100], [800, 100]], 40, [20, 20, True]],
        ["path", 4, [[0, 200], [800, 200]], 60, [30, 30, False]],
    ])
