"""Array references (AREF) read as array placements with read_gds_file(path,
arrays=True): what scripts see of them, the file written back, lattices that
do not fit, and arrays far too large to expand. Without arrays=True nothing
changes: AREFs are dropped with one warning line."""
import os
import subprocess
import sys
import textwrap

import pytest

import gdsii as g
from _core import Cell, CellId, Design, Instance, Library, Orientation, Technology, read_gds_file, write_gds_file

SQUARE = [(0, 0), (10, 0), (10, 10), (0, 10), (0, 0)]
DROPPED = "Warning: {} array reference{} (AREF) in 1 structure dropped: arrays are not imported"

# Each row: an AREF of `leaf` in `top`, and what a script reads of it:
# (columns, rows, column step, row step, x, y, orientation).
AREFS = [
    ("unturned, without STRANS", g.aref("leaf", 3, 2, [(0, 0), (30, 0), (0, 40)]),
     (3, 2, (10, 0), (0, 20), 0, 0, "R0")),
    ("skewed lattice", g.aref("leaf", 2, 3, [(5, 5), (25, 11), (-7, 50)]),
     (2, 3, (10, 3), (-4, 15), 5, 5, "R0")),
    ("negative steps", g.aref("leaf", 4, 1, [(100, 100), (60, 96), (100, 100)]),
     (4, 1, (-10, -1), (0, 0), 100, 100, "R0")),
    ("mirrored", g.aref("leaf", 2, 2, [(0, 0), (40, 0), (0, 40)], reflected=True),
     (2, 2, (20, 0), (0, 20), 0, 0, "MX")),
    ("turned", g.aref("leaf", 3, 1, [(7, 9), (7, 39), (7, 9)], angle=90.0),
     (3, 1, (0, 10), (0, 0), 7, 9, "R90")),
    ("turned and mirrored", g.aref("leaf", 1, 2, [(0, 0), (12, 0), (0, -60)], reflected=True, angle=270.0),
     (1, 2, (12, 0), (0, -30), 0, 0, "MX270")),
    ("half a turn", g.aref("leaf", 2, 2, [(0, 0), (-40, 0), (0, -40)], angle=180.0),
     (2, 2, (-20, 0), (0, -20), 0, 0, "R180")),
    ("one copy", g.aref("leaf", 1, 1, [(1, 2), (11, 2), (1, 22)]),
     (1, 1, (10, 0), (0, 20), 1, 2, "R0")),
    ("steps of most of the range", g.aref("leaf", 2, 1, [(-2147483000, 0), (2147483000, 0), (-2147483000, 0)]),
     (2, 1, (2147483000, 0), (0, 0), -2147483000, 0, "R0")),
]


def arrays_file(tmp_path, *arefs, name="arrays.gds"):
    """`leaf` (a square) and `top`, which holds the AREFs with a reference to
    `leaf` between each, so that the order of placements shows."""
    body = []
    for a in arefs:
        body += [a, g.sref("leaf", -50, -50)]
    path = tmp_path / name
    path.write_bytes(g.library("L", [g.structure("top", *body), g.structure("leaf", g.boundary(1, SQUARE))]))
    return path


def written(tmp_path, library):
    path = tmp_path / "written.gds"
    write_gds_file(Design(Technology(), library), str(path))
    return path.read_bytes()


def cell(library, name):
    return next(c for c in library.get_cells() if c.name == name)


def test_arrays_are_read_as_placements_and_written_back_as_they_were(tmp_path, capfd):
    path = arrays_file(tmp_path, *[a for _, a, _ in AREFS])
    capfd.readouterr()
    library, _ = read_gds_file(str(path), arrays=True)
    assert capfd.readouterr().err == ""

    instances = cell(library, "top").get_instances()
    assert [i.name for i in instances] == [f"leaf_{k}" for k in range(2 * len(AREFS))]
    for (name, _, want), placed in zip(AREFS, instances[::2]):
        columns, rows, column_step, row_step, x, y, orientation = want
        assert placed.is_array(), name
        assert (placed.columns, placed.rows) == (columns, rows), name
        assert (placed.column_step.x, placed.column_step.y) == column_step, name
        assert (placed.row_step.x, placed.row_step.y) == row_step, name
        assert (placed.x, placed.y, placed.orientation) == (x, y, getattr(Orientation, orientation)), name
    for reference in instances[1::2]:
        assert not reference.is_array()
        assert (reference.columns, reference.rows, reference.column_step.x, reference.row_step.y) == (1, 1, 0, 0)

    # Every AREF record comes back byte for byte, in its place among the
    # references (which gain an STRANS: the writer always puts one).
    original = g.elements(path.read_bytes(), ("AREF", "SREF"))["top"]
    again = g.elements(written(tmp_path, library), ("AREF", "SREF"))["top"]
    assert [e for _, e in again[::2]] == [e for _, e in original[::2]]
    assert [g.records(e)[0][0] for _, e in again] == ["AREF", "SREF"] * len(AREFS)


def test_without_arrays_nothing_changes(tmp_path, capfd):
    path = arrays_file(tmp_path, *[a for _, a, _ in AREFS[:3]])
    capfd.readouterr()
    library, _ = read_gds_file(str(path))
    assert capfd.readouterr().err.splitlines() == [DROPPED.format(3, "s")]
    instances = cell(library, "top").get_instances()
    assert [(i.name, i.is_array()) for i in instances] == [(f"leaf_{k}", False) for k in range(3)]
    assert "AREF" not in {kind for kind, _, _ in g.records(written(tmp_path, library))}


# Lattices that do not fit, each with the reason the load gives.
MALFORMED = [
    ("no columns", g.aref("leaf", 0, 2, [(0, 0), (0, 0), (0, 20)]),
     "COLROW holds 0 columns and 2 rows, but an array needs at least one of each"),
    ("negative rows", g.aref("leaf", 2, -1, [(0, 0), (20, 0), (0, 20)]),
     "COLROW holds 2 columns and -1 rows, but an array needs at least one of each"),
    ("columns not a whole number of steps apart", g.aref("leaf", 3, 1, [(0, 0), (25, 0), (0, 0)]),
     "from (0, 0) to (25, 0) is not a whole number of steps for 3 columns"),
    ("rows not a whole number of steps apart", g.aref("leaf", 1, 2, [(5, 5), (5, 5), (6, 45)]),
     "from (5, 5) to (6, 45) is not a whole number of steps for 2 rows"),
    ("a step beyond the coordinate range", g.aref("leaf", 1, 1, [(-2147483000, 0), (2147483000, 0), (-2147483000, 0)]),
     "from (-2147483000, 0) to (2147483000, 0) over 1 column is a step beyond the 32-bit coordinate range"),
    ("copies that would wrap coordinates",
     g.aref("leaf", 32767, 2, [(0, 0), (32767 * 65536, 0), (2147418112, 0)]),
     "its 32767 x 2 copies reach beyond the 32-bit coordinate range"),
]


@pytest.mark.parametrize("aref, reason", [pytest.param(a, r, id=n) for n, a, r in MALFORMED])
def test_lattices_that_do_not_fit_fail_the_load(tmp_path, capfd, aref, reason):
    path = arrays_file(tmp_path, aref)
    [(offset, _)] = g.elements(path.read_bytes())["top"]
    capfd.readouterr()
    with pytest.raises(OSError) as raised:
        read_gds_file(str(path), arrays=True)
    assert str(raised.value) == f"Failed to load GDS file: AREF element at byte {offset}: {reason}"
    assert capfd.readouterr().err == ""
    # Read as before, the array is dropped like any other.
    library, _ = read_gds_file(str(path))
    assert capfd.readouterr().err.splitlines() == [DROPPED.format(1, "")]
    assert [i.is_array() for i in cell(library, "top").get_instances()] == [False]


# Three levels of the largest arrays a stream holds: 2^90 placed squares in
# a file of a few hundred bytes. The probe reports the C allocator's bytes
# in use across the read.
HUGE_PROBE = textwrap.dedent("""
    import ctypes, ctypes.util, sys
    from _core import read_gds_file

    class MallInfo2(ctypes.Structure):
        _fields_ = [(n, ctypes.c_size_t) for n in ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks",
                                                   "fsmblks", "uordblks", "fordblks", "keepcost")]
    libc = ctypes.CDLL(ctypes.util.find_library("c"))
    libc.mallinfo2.restype = MallInfo2

    def in_use():
        info = libc.mallinfo2()
        return info.uordblks + info.hblkhd

    read_gds_file(sys.argv[1], arrays=True)  # the module's first use allocates for good
    base = in_use()
    library, _ = read_gds_file(sys.argv[1], arrays=True)
    held = in_use() - base
    copies = 1
    for c in library.get_cells():
        for i in c.get_instances():
            copies *= i.columns * i.rows
    print(held, copies)
""")


def test_the_largest_arrays_load_in_memory_for_one_placement_each(tmp_path):
    most = 32767
    structures = [g.structure("L0", g.boundary(1, [(0, 0), (1, 0), (1, 1), (0, 1), (0, 0)]))]
    for level in range(1, 4):
        structures.append(g.structure(f"L{level}", g.aref(f"L{level - 1}", most, most,
                                                          [(0, 0), (most, 0), (0, most)])))
    path = tmp_path / "huge.gds"
    path.write_bytes(g.library("L", structures))
    assert path.stat().st_size < 3000
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, "-c", HUGE_PROBE, str(path)], env=env, check=True, capture_output=True,
                         text=True, timeout=120).stdout
    held, copies = map(int, out.split())
    assert copies == most ** 6
    assert held < 64 * 1024  # a few cells and three placements, not a copy each

    library, _ = read_gds_file(str(path), arrays=True)
    assert [e for _, e in g.elements(written(tmp_path, library))["L3"]] == \
        [e for _, e in g.elements(path.read_bytes())["L3"]]


def test_placements_built_in_python_are_single():
    library = Library("L")
    leaf = library.add_cell(Cell("leaf"))
    top = Cell("top")
    top.add_instance(Instance("i", leaf, 3, -4, Orientation.MX90), library)
    top.add_instance(Instance("j", CellId(9), 0, 0, Orientation.R0), library)
    [i, j] = top.get_instances()
    assert (i.name, i.x, i.y, i.orientation, i.is_array(), i.columns, i.rows) == \
        ("i", 3, -4, Orientation.MX90, False, 1, 1)
    assert (j.name, j.is_array()) == ("j", False)
    assert Cell("empty").get_instances() == []
