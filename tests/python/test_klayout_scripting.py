"""Queries through real multi-level designs against KLayout, run in batch
mode: the hierarchical box of every cell, the shapes of a flattened cell per
layer and datatype (count and area), and what LayoutDiff finds between a
file and the same file with a cell replaced and another renamed."""
import json
import pathlib
import shutil
import subprocess

import pytest

from _core import Design, LayerId, Shape, Technology, Vertex, read_gds_file, write_gds_file

KLAYOUT = shutil.which("klayout")
CORPUS = pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "corpus"
IHP = CORPUS / "ihp_sg13g2" / "ihp-sg13g2" / "libs.ref"
SRAM = IHP / "sg13g2_sram" / "gds" / "RM_IHPSG13_1P_256x8_c3_bm_bist.gds"
STDCELL = IHP / "sg13g2_stdcell" / "gds" / "sg13g2_stdcell.gds"
# Beyond the IHP pair: paths with bends (caravel), placements at angles that
# are not right angles and magnified ones (SiEPIC), arrays (sky130 I/O).
MORE = [CORPUS / "caravel" / "gds" / "spare_logic_block.gds",
        *sorted((CORPUS / "siepic_ebeam").rglob("*.gds"))[:40],
        *sorted((CORPUS / "gdstk").rglob("*.gds"))]

pytestmark = [pytest.mark.skipif(KLAYOUT is None, reason="KLayout is installed by scripts/setup"),
              pytest.mark.skipif(not SRAM.exists(), reason=f"no shared corpus at {CORPUS}")]

SCRIPT = r"""
import json, pya
jobs = json.load(open(JOBS))
out = {"boxes": {}, "flatten": {}, "diff": {}}

def load(path):
    layout = pya.Layout()
    layout.read(path)
    return layout

for path in jobs["boxes"]:
    try:
        layout = load(path)
    except Exception:
        continue
    out["boxes"][path] = {c.name: (None if c.bbox().empty() else
                                   [c.bbox().left, c.bbox().bottom, c.bbox().right, c.bbox().top])
                          for c in layout.each_cell()}

for key, path, name in jobs["flatten"]:
    layout = load(path)
    cell = layout.cell(name)
    cell.flatten(-1, True)
    per = {}
    for li in layout.layer_indexes():
        info = layout.get_info(li)
        shapes = texts = 0
        area = 0
        for s in cell.shapes(li).each():
            if s.is_text():
                texts += 1
            elif s.is_box() or s.is_polygon() or s.is_path():
                shapes += 1
                area += s.polygon.area()
        if shapes or texts:
            per["%d/%d" % (info.layer, info.datatype)] = [shapes, texts, area]
    out["flatten"][key] = per

for key, a, b in jobs["diff"]:
    la, lb = load(a), load(b)
    diff, found, where = pya.LayoutDiff(), [], {"cell": None}
    def begin_cell(ca, cb):
        where["cell"] = ca.name
    diff.on_begin_cell = begin_cell
    diff.on_cell_in_a_only = lambda c: found.append(["cell", "a", c.name])
    diff.on_cell_in_b_only = lambda c: found.append(["cell", "b", c.name])
    diff.on_layer_in_a_only = lambda l: found.append(["layer", "a", str(l)])
    diff.on_layer_in_b_only = lambda l: found.append(["layer", "b", str(l)])
    diff.on_bbox_differs = lambda x, y: found.append(["bbox", where["cell"], str(x), str(y)])
    for what in ("instance", "polygon", "path", "box", "text"):
        for side in "ab":
            def report(obj, prop_id, what=what, side=side):
                found.append([what, side, where["cell"], str(obj)])
            setattr(diff, "on_%s_in_%s_only" % (what, side), report)
    same = diff.compare(la, lb, pya.LayoutDiff.BoxesAsPolygons | pya.LayoutDiff.Verbose)
    out["diff"][key] = {"same": same, "found": found}
json.dump(out, open(OUTPUT, "w"))
"""


@pytest.fixture(scope="module")
def klayout(tmp_path_factory):
    """Runs KLayout once over every job the tests below hand in."""
    work = tmp_path_factory.mktemp("klayout")
    edited, unchanged, edit = make_edited_file(work)
    jobs = {
        "boxes": [str(p) for p in [SRAM, STDCELL, *MORE] if p.exists()],
        "flatten": [[key, str(path), name] for key, (path, name) in FLATTENED.items()],
        "diff": [["edited", str(SRAM), str(edited)], ["unchanged", str(SRAM), str(unchanged)]],
    }
    (work / "jobs.json").write_text(json.dumps(jobs))
    script = work / "script.py"
    script.write_text(f"JOBS = {str(work / 'jobs.json')!r}\nOUTPUT = {str(work / 'out.json')!r}\n" + SCRIPT)
    done = subprocess.run([KLAYOUT, "-b", "-r", str(script)], capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-2000:]
    out = json.loads((work / "out.json").read_text())
    out["edit"] = edit
    return out


def corners(box):
    return None if box is None else [box[0].x, box[0].y, box[1].x, box[1].y]


def test_the_box_of_every_cell_is_klayouts(klayout):
    assert str(SRAM) in klayout["boxes"] and str(STDCELL) in klayout["boxes"]
    checked, wrong = 0, []
    for path, want in klayout["boxes"].items():
        library, _ = read_gds_file(path, arrays=True, lossless=True)
        for _, cell in library.get_cells_with_ids():
            if cell.name not in want:
                continue  # KLayout keeps its own context cell ($$$CONTEXT_INFO$$$) out of view
            checked += 1
            if corners(cell.bbox(library)) != want[cell.name]:
                wrong.append((pathlib.Path(path).name, cell.name, corners(cell.bbox(library)), want[cell.name]))
    assert wrong == [], f"{len(wrong)} of {checked} cells"
    assert checked >= 127 + 84  # the SRAM macro's cells and the standard cells at least


# Cells flattened on both sides: the SRAM macro whole, its bit-cell matrix
# (arrays of arrays), and a flip-flop of the standard-cell library.
FLATTENED = {
    "sram": (SRAM, "RM_IHPSG13_1P_256x8_c3_bm_bist"),
    "matrix": (SRAM, "RM_IHPSG13_1P_MATRIX_32x32"),
    "dfrbp": (STDCELL, "sg13g2_dfrbp_1"),
}


@pytest.mark.parametrize("key", FLATTENED)
def test_a_flattened_cell_holds_what_klayouts_flatten_does(klayout, key):
    path, name = FLATTENED[key]
    library, _ = read_gds_file(str(path), arrays=True, lossless=True)
    flat = library.get_cell(library.get_id_by_name(name)).flatten(library)
    ours = {}
    for layer in flat.get_layers():
        shapes = flat.get_shapes_on_layer(layer)
        texts = len(flat.get_texts_on_layer(layer))
        if shapes or texts:
            ours[f"{layer.layer}/{layer.datatype}"] = [len(shapes), texts, sum(s.area() for s in shapes)]
    assert ours == klayout["flatten"][key]


def make_edited_file(work):
    """The SRAM macro with one placed leaf cell replaced (a rectangle added
    on a layer it already has) and another placed cell renamed; and the file
    written back unedited."""
    library, dbu = read_gds_file(str(SRAM), arrays=True, lossless=True)
    technology = Technology()
    technology.dbu_uu = dbu
    unchanged = work / "unchanged.gds"
    write_gds_file(Design(technology, library), str(unchanged))
    parents = {}
    for _, cell in library.get_cells_with_ids():
        for i in cell.get_instances():
            parents.setdefault(i.cell_id.number, set()).add(cell.name)
    placed_leaves = [(i, c) for i, c in library.get_cells_with_ids()
                     if not c.get_instances() and c.get_layers() and i.number in parents]
    (replaced_id, replaced), (renamed_id, renamed) = placed_leaves[0], placed_leaves[1]
    layer = sorted(replaced.get_layers(), key=lambda l: (l.layer, l.datatype))[0]
    new = library.get_cell(replaced_id)
    box = new.bbox(library)
    new.add_shape(layer, Shape.rectangle(box[0], Vertex(box[0].x + 10, box[0].y + 10)))
    library.replace_cell(replaced_id, new)
    library.rename_cell(renamed_id, renamed.name + "_renamed")
    edited = work / "edited.gds"
    write_gds_file(Design(technology, library), str(edited))
    return edited, unchanged, {"replaced": replaced.name, "layer": f"{layer.layer}/{layer.datatype}",
                               "renamed": renamed.name, "renamed_parents": sorted(parents[renamed_id.number])}


def test_an_edited_file_differs_in_exactly_the_edit(klayout):
    assert klayout["diff"]["unchanged"] == {"same": True, "found": []}
    edit, diff = klayout["edit"], klayout["diff"]["edited"]
    assert diff["same"] is False
    found = diff["found"]
    # The replaced cell: one polygon more, on its layer, and nothing else.
    added = [f for f in found if f[0] == "polygon"]
    assert [(f[1], f[2]) for f in added] == [("b", edit["replaced"])]
    # The renamed cell: gone under its old name, there under the new one;
    # its parents place a cell of another name at the same places.
    assert ["cell", "a", edit["renamed"]] in found and ["cell", "b", edit["renamed"] + "_renamed"] in found
    placements = [f for f in found if f[0] == "instance"]
    assert {f[2] for f in placements} == set(edit["renamed_parents"])
    assert sorted(f[3] for f in placements if f[1] == "a") == sorted(f[3] for f in placements if f[1] == "b")
    rest = [f for f in found if f[0] not in ("polygon", "instance", "cell")]
    assert all(f[0] == "bbox" for f in rest), rest
    assert len([f for f in found if f[0] == "cell"]) == 2
