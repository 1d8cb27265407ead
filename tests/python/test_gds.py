import os
import signal
import stat
import subprocess
import sys
import textwrap

import pytest

import gdsii as g
import xwin
from _core import (Cell, CellId, Design, EndStyle, Instance, LayerId, Library, Orientation, Shape, Technology,
                   Vertex, read_gds_file, write_gds_file)

ORIENTATIONS = ["R0", "R90", "R180", "R270", "MX", "MX90", "MX180", "MX270"]


def rect(x0, y0, x1, y1):
    return Shape.rectangle(Vertex(x0, y0), Vertex(x1, y1))


def polygon(*points):
    return Shape.polygon([Vertex(x, y) for x, y in points])


def coords(vertices):
    return [(v.x, v.y) for v in vertices]


def write(tmp_path, lib, tech=None, name="out.gds"):
    target = tmp_path / name
    write_gds_file(Design(tech or Technology(), lib), str(target))
    return target


def structures(data):
    """{name: [records between STRNAME and ENDSTR]} of a written file."""
    out, current = {}, None
    for kind, dtype, payload in g.records(data):
        if kind == "STRNAME":
            current = out.setdefault(payload.rstrip(b"\0").decode(), [])
        elif kind == "ENDSTR":
            current = None
        elif current is not None:
            current.append((kind, dtype, payload))
    return out


# ---------------------------------------------------------------- writing


def test_empty_library_file(tmp_path):
    data = write(tmp_path, Library("empty")).read_bytes()
    recs = g.records(data)
    assert [r[0] for r in recs] == ["HEADER", "BGNLIB", "LIBNAME", "UNITS", "ENDLIB"]
    assert g.ints(recs[0][2], 2) == [3]
    date = g.ints(recs[1][2], 2)
    assert len(date) == 12 and date[:6] == date[6:] and date[0] >= 2026
    assert recs[2][2] == b"empty\0"  # odd length: one zero byte of padding
    assert recs[3][2].hex() == "3e4189374bc6a7f0" "3944b82fa09b5a54"
    assert data.endswith(g.record(g.ENDLIB))


def test_units_follow_dbu_uu(tmp_path):
    t = Technology()
    t.dbu_uu = 1
    units = g.records(write(tmp_path, Library("L"), t).read_bytes())[3][2]
    assert units[:8].hex() == "4110000000000000"
    assert g.decode_real8(units[8:]) == pytest.approx(1e-6, rel=1e-15)


def test_element_records(tmp_path):
    lib = Library("L")
    leaf = Cell("leaf")
    leaf_id = lib.add_cell(leaf)
    top = Cell("top")
    top.add_shape(LayerId(255), rect(10, 5, 0, 0))  # corners as stored, not reordered
    top.add_shape(LayerId(1), polygon((0, 0), (4, 0), (0, 3)))  # closed on writing
    top.add_shape(LayerId(1), polygon((0, 0), (4, 0), (4, 4), (0, 0)))  # already closed
    for k, name in enumerate(ORIENTATIONS):
        top.add_instance(Instance(f"inst{k}", leaf_id, k, -k, getattr(Orientation, name)), lib)
    lib.add_cell(top)
    s = structures(write(tmp_path, lib).read_bytes())
    assert s["leaf"] == []
    elements, current = [], None
    for kind, dtype, payload in s["top"]:
        if kind in ("BOUNDARY", "SREF"):
            current = [kind]
            elements.append(current)
        elif kind != "ENDEL":
            current.append((kind, payload))
    boundaries = [e for e in elements if e[0] == "BOUNDARY"]
    assert [k for k, _ in boundaries[0][1:]] == ["LAYER", "DATATYPE", "XY"]
    by_layer = {g.ints(e[1][1], 2)[0]: e for e in boundaries}
    assert all(g.ints(e[2][1], 2) == [0] for e in boundaries)
    assert g.ints(by_layer[255][3][1], 4) == [10, 5, 0, 5, 0, 0, 10, 0, 10, 5]
    layer1 = sorted(g.ints(e[3][1], 4) for e in boundaries if g.ints(e[1][1], 2) == [1])
    assert layer1 == sorted([[0, 0, 4, 0, 0, 3, 0, 0], [0, 0, 4, 0, 4, 4, 0, 0]])

    refs = [e for e in elements if e[0] == "SREF"]
    assert len(refs) == 8
    for k, ref in enumerate(sorted(refs, key=lambda e: g.ints(e[-1][1], 4)[0])):
        fields = dict(ref[1:])
        assert fields["SNAME"] == b"leaf"  # the referenced cell's name, never the instance's
        assert g.ints(fields["XY"], 4) == [k, -k]
        assert fields["STRANS"] == (b"\x80\x00" if k >= 4 else b"\x00\x00")
        angle = [None, 90.0, 180.0, 270.0][k % 4]
        if angle is None:
            assert "ANGLE" not in fields
        else:
            assert g.decode_real8(fields["ANGLE"]) == angle
        assert [name for name, _ in ref[1:]] == ["SNAME", "STRANS"] + (["ANGLE"] if angle else []) + ["XY"]
    assert g.real8(90.0).hex() == "425a000000000000"


def test_paths_are_written_with_type_and_width(tmp_path):
    source = tmp_path / "in.gds"
    source.write_bytes(g.library("L", [g.structure("p", g.path(3, [(0, 0), (10, 0), (10, 10)], 4, 2))]))
    lib, _ = read_gds_file(str(source))
    s = structures(write(tmp_path, lib).read_bytes())
    assert [k for k, _, _ in s["p"]] == ["PATH", "LAYER", "DATATYPE", "PATHTYPE", "WIDTH", "XY", "ENDEL"]
    assert g.ints(s["p"][3][2], 2) == [2] and g.ints(s["p"][4][2], 4) == [4]
    assert g.ints(s["p"][5][2], 4) == [0, 0, 10, 0, 10, 10]


def test_snapshots_reach_the_file(tmp_path):
    t = Technology()
    lib = Library("L")
    a = Cell("a")
    lib.add_cell(a)
    a.add_shape(LayerId(1), rect(0, 0, 1, 1))  # after the snapshot: not in the library
    design = Design(t, lib)
    t.dbu_uu = 2000  # after the design: not in the design
    lib.add_cell(Cell("late"))
    target = tmp_path / "snap.gds"
    write_gds_file(design, str(target))
    data = target.read_bytes()
    assert structures(data) == {"a": []}
    assert g.records(data)[3][2][:8].hex() == "3e4189374bc6a7f0"


# ---------------------------------------------------------------- write failures


def test_missing_reference_fails_and_leaves_the_file_alone(tmp_path):
    target = tmp_path / "keep.gds"
    target.write_bytes(b"precious")
    lib = Library("L")
    c = Cell("c")
    c.add_instance(Instance("i", CellId(7), 0, 0, Orientation.R0), lib)
    lib.add_cell(c)
    with pytest.raises(OSError) as info:
        write_gds_file(Design(Technology(), lib), str(target))
    assert info.value.args == ("Referenced CellId Id(7) not found in library",)
    assert target.read_bytes() == b"precious"
    assert os.listdir(tmp_path) == ["keep.gds"]


@pytest.mark.parametrize("make_path", [
    lambda d: str(d / "missing" / "x.gds"),
    lambda d: str(d),  # a directory
    lambda d: str(d / "nul\0x.gds"),
])
def test_unwritable_paths(tmp_path, make_path):
    with pytest.raises(OSError) as info:
        write_gds_file(Design(Technology(), Library("L")), make_path(tmp_path))
    assert str(info.value).startswith("Failed to save GDS file: ")
    assert len(info.value.args) == 1


def test_zero_dbu_uu_is_refused_before_touching_the_file(tmp_path):
    t = Technology()
    t.dbu_uu = 0
    target = tmp_path / "keep.gds"
    target.write_bytes(b"precious")
    with pytest.raises(OSError, match="^Failed to save GDS file: "):
        write_gds_file(Design(t, Library("L")), str(target))
    assert target.read_bytes() == b"precious"


def test_oversized_records_fail_before_touching_the_file(tmp_path):
    target = tmp_path / "keep.gds"
    target.write_bytes(b"precious")
    lib = Library("L")
    big = Cell("big")
    big.add_shape(LayerId(1), Shape.polygon([Vertex(i, i * i % 7) for i in range(8191)]))  # 8192 with closing
    lib.add_cell(big)
    with pytest.raises(OSError, match="^Failed to save GDS file: "):
        write_gds_file(Design(Technology(), lib), str(target))
    with pytest.raises(OSError, match="^Failed to save GDS file: "):
        write_gds_file(Design(Technology(), Library("n" * 65531)), str(target))
    assert target.read_bytes() == b"precious"
    assert os.listdir(tmp_path) == ["keep.gds"]
    write_gds_file(Design(Technology(), Library("n" * 65530)), str(target))  # the longest name that fits


def library_of(name, *cells):
    """A library of cells given as (name, [ids of the cells it places]); ids follow the order given."""
    lib = Library(name)
    for cell_name, placed in cells:
        cell = Cell(cell_name)
        for i, cell_id in enumerate(placed):
            cell.add_instance(Instance(f"i{i}", CellId(cell_id), 0, 0, Orientation.R0), lib)
        lib.add_cell(cell)
    return lib


@pytest.mark.parametrize("lib, message", [
    (lambda: library_of("L\0x"), "the library name 'L\\0x' contains a NUL character, which a stream cannot hold"),
    (lambda: library_of("L", ("fine", []), ("", [])), "cell Id(1) has an empty name, which a stream cannot hold"),
    (lambda: library_of("L", ("x\0a", []), ("x\0b", [])),
     "the name of cell Id(0), 'x\\0a', contains a NUL character, which a stream cannot hold"),
    (lambda: library_of("L", ("self", [0])), "cells 'self' -> 'self' place themselves: a structure cannot contain itself"),
    (lambda: library_of("L", ("top", [1]), ("a", [2]), ("b", [1])),
     "cells 'a' -> 'b' -> 'a' place themselves: a structure cannot contain itself"),
])
def test_what_a_stream_cannot_hold_is_refused_before_touching_the_file(tmp_path, capfd, lib, message):
    target = tmp_path / "keep.gds"
    target.write_bytes(b"precious")
    with pytest.raises(OSError) as info:
        write_gds_file(Design(Technology(), lib()), str(target))
    assert info.value.args == ("Failed to save GDS file: " + message,)
    assert target.read_bytes() == b"precious"
    assert os.listdir(tmp_path) == ["keep.gds"]


def test_a_hierarchy_without_cycles_is_written(tmp_path):
    # The same cell placed twice, and from two parents, is no cycle.
    lib = library_of("L", ("leaf", []), ("mid", [0, 0]), ("top", [1, 0]))
    s = structures(write(tmp_path, lib).read_bytes())
    assert sorted(s) == ["leaf", "mid", "top"]


def test_permissions_of_new_and_replaced_files(tmp_path):
    old_mask = os.umask(0o027)
    try:
        fresh = write(tmp_path, Library("L"), name="fresh.gds")
        assert stat.S_IMODE(fresh.stat().st_mode) == 0o640
        kept = tmp_path / "kept.gds"
        kept.write_bytes(b"old")
        os.chmod(kept, 0o600)
        write(tmp_path, Library("L"), name="kept.gds")
        assert stat.S_IMODE(kept.stat().st_mode) == 0o600
        assert kept.read_bytes() != b"old"
    finally:
        os.umask(old_mask)


SAVE = ("import sys\n"
        "from _core import Design, Library, Technology, write_gds_file\n"
        "try:\n"
        "    write_gds_file(Design(Technology(), Library('L')), sys.argv[1])\n"
        "    print('saved')\n"
        "except OSError as error:\n"
        "    print(error)\n")
NOBODY = 65534


def save_as_user(path, user):
    """Saves an empty library to `path` in a process of `user` (None: this one's)."""
    ids = {} if user is None else {"user": user, "group": user, "extra_groups": []}
    done = subprocess.run([sys.executable, "-c", SAVE, str(path)], capture_output=True, text=True, timeout=60, **ids)
    assert done.returncode == 0, done.stderr
    return done.stdout.rstrip("\n")


@pytest.fixture
def shared_directory():
    """A directory outside the tests' own private one, so that another user can reach it; removed afterwards."""
    import shutil
    import tempfile
    d = tempfile.mkdtemp(prefix="gds-save-")
    os.chmod(d, 0o755)
    try:
        yield d
    finally:
        os.chmod(d, 0o755)
        shutil.rmtree(d)


@pytest.mark.parametrize("writable", [True, False])
def test_a_file_in_a_directory_that_cannot_be_written(shared_directory, writable):
    # Root may write anywhere, so root runs the save as nobody; anyone else
    # takes away their own right to write the directory.
    root = os.geteuid() == 0
    target = os.path.join(shared_directory, "x.gds")
    with open(target, "wb") as f:
        f.write(b"old contents, longer than the empty library that replaces them" * 10)
    if root and writable:
        os.chown(target, NOBODY, NOBODY)
    if not root:
        os.chmod(target, 0o644 if writable else 0o444)
        os.chmod(shared_directory, 0o555)
    inode = os.stat(target).st_ino
    said = save_as_user(target, NOBODY if root else None)
    os.chmod(shared_directory, 0o755)
    assert os.listdir(shared_directory) == ["x.gds"]
    if writable:
        # Written over in place: the same file, now holding just the new stream.
        assert said == "saved"
        assert os.stat(target).st_ino == inode
        lib, _ = read_gds_file(target)
        assert lib.get_cells() == []
        assert structures(open(target, "rb").read()) == {}
    else:
        # The file itself may not be written: refused as opening it would be.
        assert said == f"Failed to save GDS file: cannot open '{target}': Permission denied"
        assert open(target, "rb").read().startswith(b"old contents")


OPEN_FOR_WRITING = "import sys\ntry:\n    open(sys.argv[1], 'wb')\nexcept OSError as error:\n    print(error.strerror)\n"


@pytest.mark.parametrize("case", ["read-only file", "link to a read-only file", "another user's file"])
def test_a_file_that_may_not_be_written_is_refused_untouched(shared_directory, case):
    # As root, the saving runs as nobody (root may write anything); the
    # directory lets the saver make files, so only the file's own mode or
    # owner stands in the way, as it does for open(path, "wb").
    root = os.geteuid() == 0
    user = NOBODY if root else None
    os.chmod(shared_directory, 0o777)
    file = os.path.join(shared_directory, "x.gds")
    with open(file, "wb") as f:
        f.write(b"old contents")
    if case == "another user's file":
        if not root:
            pytest.skip("needs a file of another user: made as root")
        os.chmod(file, 0o644)  # root's
    else:
        if root:
            os.chown(file, NOBODY, NOBODY)
        os.chmod(file, 0o444)
    target = file
    if case == "link to a read-only file":
        target = os.path.join(shared_directory, "link.gds")
        os.symlink(file, target)
    before = os.stat(file)
    ids = {} if user is None else {"user": user, "group": user, "extra_groups": []}
    peer = subprocess.run([sys.executable, "-c", OPEN_FOR_WRITING, target], capture_output=True, text=True,
                          timeout=60, **ids)
    assert peer.stdout.strip() == "Permission denied"
    assert save_as_user(target, user) == f"Failed to save GDS file: cannot open '{target}': Permission denied"
    after = os.stat(file)
    assert (after.st_ino, after.st_uid, after.st_mode) == (before.st_ino, before.st_uid, before.st_mode)
    assert open(file, "rb").read() == b"old contents"
    assert sorted(os.listdir(shared_directory)) == sorted({"x.gds", os.path.basename(target)})


def test_a_replaced_file_whose_group_cannot_be_kept_grants_its_group_no_more_than_others(shared_directory):
    if os.geteuid() != 0:
        pytest.skip("needs a file of a group the saving user is not in: made as root")
    os.chmod(shared_directory, 0o777)
    target = os.path.join(shared_directory, "x.gds")
    with open(target, "wb") as f:
        f.write(b"old")
    os.chown(target, NOBODY, 0)  # nobody's file, of root's group, which nobody is not in
    os.chmod(target, 0o664)
    assert save_as_user(target, NOBODY) == "saved"
    st = os.stat(target)
    assert (st.st_uid, st.st_gid) == (NOBODY, NOBODY)
    assert stat.S_IMODE(st.st_mode) == 0o644  # the new group may read, as others may, but not write


def test_write_argument_errors(tmp_path):
    with pytest.raises(TypeError) as info:
        write_gds_file(Library("L"), str(tmp_path / "x.gds"))
    assert str(info.value) == "argument 'design': 'Library' object cannot be converted to 'Design'"
    with pytest.raises(TypeError, match="^argument 'path': "):
        write_gds_file(Design(Technology(), Library("L")), tmp_path / "x.gds")
    with pytest.raises(TypeError) as info:
        write_gds_file(Design(Technology(), Library("L")))
    assert str(info.value) == "write_gds_file() missing 1 required positional argument: 'path'"
    assert os.listdir(tmp_path) == []


# ---------------------------------------------------------------- reading


def read(tmp_path, data):
    source = tmp_path / "in.gds"
    source.write_bytes(data)
    return read_gds_file(str(source))


def test_round_trip(tmp_path):
    lib = Library("round")
    leaf = Cell("leaf")
    leaf.add_shape(LayerId(2), rect(0, 0, 10, 5))
    leaf.add_shape(LayerId(2), polygon((0, 0), (2, 0), (2, 1), (1, 1), (1, 2), (0, 2)))
    leaf_id = lib.add_cell(leaf)
    top = Cell("top")
    for k, name in enumerate(ORIENTATIONS):
        top.add_instance(Instance(f"x{k}", leaf_id, 100 * k, 7, getattr(Orientation, name)), lib)
    lib.add_cell(top)
    t = Technology()
    t.dbu_uu = 4000
    first = write(tmp_path, lib, t, "first.gds")

    back, dbu = read_gds_file(str(first))
    assert dbu == 4000
    assert type(back) is Library
    second = write(tmp_path, back, t, "second.gds")
    a, b = structures(first.read_bytes()), structures(second.read_bytes())
    assert a.keys() == b.keys() == {"leaf", "top"}
    assert sorted(a["leaf"]) == sorted(b["leaf"])
    assert sorted(a["top"]) == sorted(b["top"])


def test_read_structure_order_forward_references_and_names(tmp_path):
    data = g.library("L", [
        g.structure("top", g.sref("leaf", 1, 2), g.sref("nowhere", 0, 0), g.sref("mid", 3, 4, True, 90.0),
                    g.sref("leaf", 5, 6, False, 90.7, 2.0)),
        g.structure("mid", g.sref("leaf", 0, 0, True, 45.0)),
        g.structure("leaf", g.boundary(300, [(0, 0), (1, 0), (1, 1), (0, 0)]),
                    g.boundary(-1, [(0, 0), (2, 0), (2, 2), (0, 0)], datatype=7)),
    ])
    lib, dbu = read(tmp_path, data)
    assert dbu == 1000
    assert [lib.get_id_by_name(n) is not None for n in ("top", "mid", "leaf", "nowhere")] == [True] * 3 + [False]
    s = structures(write(tmp_path, lib).read_bytes())
    refs = [r for r in s["top"] if r[0] in ("SNAME", "XY", "STRANS", "ANGLE")]
    names = [p.rstrip(b"\0").decode() for k, _, p in refs if k == "SNAME"]
    assert names == ["leaf", "mid", "leaf"]  # the missing structure is dropped
    layers = sorted(g.ints(p, 2)[0] for k, _, p in s["leaf"] if k == "LAYER")
    assert layers == [44, 255]  # low eight bits; datatypes are not kept


@pytest.mark.parametrize("reflected, angle, mag, written", [
    (False, None, None, (False, 0.0)),
    (True, None, None, (True, 0.0)),
    (True, 270.0, None, (True, 270.0)),
    (False, 89.999, None, (False, 0.0)),  # whole degrees only
    (True, 45.0, None, (False, 0.0)),  # not a right angle: unrotated and unreflected
    (False, 90.7, 2.0, (False, 90.0)),  # magnification ignored
    # Angles outside 0-359 are taken modulo 360.
    (False, -90.0, None, (False, 270.0)),
    (False, -90.5, None, (False, 270.0)),
    (False, 450.0, None, (False, 90.0)),
    (True, -180.0, None, (True, 180.0)),
    (False, -360.0, None, (False, 0.0)),
    (True, 1e6 * 360 + 90, None, (True, 90.0)),
    (False, -45.0, None, (False, 0.0)),
])
def test_reference_transforms_map_to_orientations(tmp_path, reflected, angle, mag, written):
    data = g.library("L", [g.structure("P"), g.structure("top", g.sref("P", 0, 0, reflected, angle, mag))])
    lib, _ = read(tmp_path, data)
    top = structures(write(tmp_path, lib).read_bytes())["top"]
    [i] = [i for i, (kind, _, _) in enumerate(top) if kind == "STRANS"]
    following = top[i + 1]
    assert (top[i][2][0] == 0x80, g.decode_real8(following[2]) if following[0] == "ANGLE" else 0.0) == written


def test_references_to_missing_structures_are_dropped(tmp_path):
    data = g.library("L", [g.structure("P"), g.structure("top", g.sref("P", 0, 0), g.sref("gone", 0, 0))])
    lib, _ = read(tmp_path, data)
    top = structures(write(tmp_path, lib).read_bytes())["top"]
    assert [p.rstrip(b"\0") for k, _, p in top if k == "SNAME"] == [b"P"]


def aref(name):
    return (g.record(g.AREF) + g.record(g.SNAME, g.ASCII, name) + g.record(g.COLROW, g.INT2, [2, 2])
            + g.record(g.XY, g.INT4, [0, 0, 20, 0, 0, 20]) + g.record(g.ENDEL))


@pytest.mark.parametrize("arrays, line", [
    ([0, 0], None),
    ([1, 0], "Warning: 1 array reference (AREF) in 1 structure dropped: arrays are not imported"),
    ([2, 1], "Warning: 3 array references (AREF) in 2 structures dropped: arrays are not imported"),
])
def test_dropped_array_references_are_reported_once(tmp_path, capfd, arrays, line):
    data = g.library("L", [g.structure("c")] + [
        g.structure(f"s{i}", *[aref("c")] * n, g.sref("c", 0, 0)) for i, n in enumerate(arrays)])
    capfd.readouterr()
    lib, _ = read(tmp_path, data)
    assert capfd.readouterr().err.splitlines() == ([line] if line else [])
    written = structures(write(tmp_path, lib).read_bytes())
    assert [k for k, _, _ in written["s0"] if k in ("SREF", "AREF")] == ["SREF"]


def test_a_file_that_fails_to_load_reports_no_dropped_arrays(tmp_path, capfd):
    bad = g.library("L", [g.structure("c", aref("c"))])[:-4]  # no ENDLIB
    path = tmp_path / "bad.gds"
    path.write_bytes(bad)
    capfd.readouterr()
    with pytest.raises(Exception, match="Failed to load GDS file"):
        read_gds_file(str(path))
    assert capfd.readouterr().err == ""


def test_read_element_kinds(tmp_path):
    box = (g.record(g.BOX) + g.record(g.LAYER, g.INT2, [5]) + g.record(g.BOXTYPE, g.INT2, [0])
           + g.record(g.XY, g.INT4, [10, 10, 0, 10, 0, 0, 10, 0, 10, 10]) + g.record(g.ENDEL))
    text = (g.record(g.TEXT) + g.record(g.LAYER, g.INT2, [1]) + g.record(g.TEXTTYPE, g.INT2, [0])
            + g.record(g.XY, g.INT4, [0, 0]) + g.record(g.STRING, g.ASCII, "hello") + g.record(g.ENDEL))
    node = (g.record(g.NODE) + g.record(g.LAYER, g.INT2, [1]) + g.record(g.NODETYPE, g.INT2, [0])
            + g.record(g.XY, g.INT4, [0, 0]) + g.record(g.ENDEL))
    aref = (g.record(g.AREF) + g.record(g.SNAME, g.ASCII, "c") + g.record(g.COLROW, g.INT2, [2, 2])
            + g.record(g.XY, g.INT4, [0, 0, 20, 0, 0, 20]) + g.record(g.ENDEL))
    data = g.library("L", [g.structure("c", box, text, node, aref, g.path(1, [(0, 0), (5, 0)]),
                                       g.path(1, [(0, 0), (0, 5)], 3, 4))])
    lib, _ = read(tmp_path, data)
    s = structures(write(tmp_path, lib).read_bytes())
    kinds = [k for k, _, _ in s["c"] if k in ("BOUNDARY", "PATH", "SREF", "TEXT", "AREF", "NODE", "BOX")]
    assert sorted(kinds) == ["BOUNDARY", "PATH", "PATH"]
    xy = [g.ints(p, 4) for k, _, p in s["c"] if k == "XY"]
    assert [0, 0, 10, 0, 10, 10, 0, 10, 0, 0] in xy  # the box as an ordered rectangle
    widths = sorted(g.ints(p, 4)[0] for k, _, p in s["c"] if k == "WIDTH")
    pathtypes = sorted(g.ints(p, 2)[0] for k, _, p in s["c"] if k == "PATHTYPE")
    assert widths == [0, 3] and pathtypes == [0, 0]


def test_a_placement_too_complex_to_outline_fails_the_load(tmp_path, capfd):
    # A chain placing the cell below twice per level at distinct heights, its
    # bottom cell with rectangles either side of where the top placement makes
    # coordinates wrap: every one of the 2^30 copies would straddle the limit.
    bottom = [g.boundary(1, [(x, y), (x + 10, y), (x + 10, y + 10), (x, y + 10), (x, y)])
              for y in range(1000) for x in (0, 200)]
    levels = [g.structure("L0", *bottom)]
    for level in range(1, 31):
        levels.append(g.structure(f"L{level}", g.sref(f"L{level - 1}", 0, 0), g.sref(f"L{level - 1}", 0, 1 << (level - 1))))
    data = g.library("L", levels + [g.structure("top", g.sref("L30", 2**31 - 100, 0))])
    capfd.readouterr()
    with pytest.raises(OSError) as error:
        read(tmp_path, data)
    assert str(error.value).startswith(
        "Failed to load GDS file: placing cell L30 in cell top at (2147483548, 0) wraps coordinates through more than ")
    assert capfd.readouterr().err == ""


def test_read_from_a_pipe(tmp_path):
    # Standard input fed by a pipe can be read only once, yet the reader needs
    # two passes over the file.
    data = g.library("L", [g.structure("a", g.boundary(1, [(0, 0), (5, 0), (5, 5), (0, 0)])),
                           g.structure("b", g.sref("a", 1, 2))])
    script = ("from _core import read_gds_file, write_gds_file, Design, Technology\n"
              "lib, dbu = read_gds_file('/dev/stdin')\n"
              "write_gds_file(Design(Technology(), lib), sys.argv[1])\n"
              "print(dbu)\n")
    out = tmp_path / "copy.gds"
    result = subprocess.run([sys.executable, "-c", "import sys\n" + script, str(out)], input=data,
                            capture_output=True, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert (result.returncode, result.stdout, result.stderr) == (0, b"1000\n", b"")
    assert sorted(structures(out.read_bytes())) == ["a", "b"]


# read_gds_file waiting on a FIFO that nobody has opened for writing, or on
# standard input fed by a pipe whose writer sends nothing yet: a signal comes
# while it waits. SIGINT gets the default handler (KeyboardInterrupt) or one
# that raises; SIGUSR1 one that only notes the signal and returns.
WAITING_READ = textwrap.dedent("""
    import signal
    import sys
    from _core import read_gds_file

    class Stop(Exception):
        pass

    def stop(signum, frame):
        raise Stop("signal %d" % signum)

    if sys.argv[2] == "raises":
        signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGUSR1, lambda signum, frame: print("noted", signum, flush=True))
    print("reading", flush=True)
    try:
        library, _ = read_gds_file(sys.argv[1])
        print("read", *sorted(c.name for c in library.get_cells()), flush=True)
    except BaseException as error:
        print("%s: %s" % (type(error).__name__, error), flush=True)
""")

SIGINT, SIGUSR1 = signal.SIGINT, signal.SIGUSR1


@pytest.mark.parametrize("source, handler, signals, send, expected", [
    ("fifo", "default", [SIGINT], False, ["KeyboardInterrupt: "]),
    ("pipe", "default", [SIGINT], False, ["KeyboardInterrupt: "]),
    ("fifo", "raises", [SIGINT], False, [f"Stop: signal {int(SIGINT)}"]),
    ("pipe", "raises", [SIGINT], False, [f"Stop: signal {int(SIGINT)}"]),
    # A handler that returns leaves the read waiting for the file.
    ("fifo", "default", [SIGUSR1], True, [f"noted {int(SIGUSR1)}", "read a b"]),
    ("pipe", "default", [SIGUSR1, SIGUSR1], True, [f"noted {int(SIGUSR1)}"] * 2 + ["read a b"]),
    ("fifo", "default", [], True, ["read a b"]),
])
def test_a_waiting_read_ends_with_what_a_signal_handler_raises(tmp_path, source, handler, signals, send, expected):
    data = g.library("L", [g.structure("a", g.boundary(1, [(0, 0), (5, 0), (5, 5), (0, 0)])),
                           g.structure("b", g.sref("a", 1, 2))])
    fifo = tmp_path / "in.gds"
    if source == "fifo":
        os.mkfifo(fifo)
    reader = subprocess.Popen([sys.executable, "-c", WAITING_READ, str(fifo) if source == "fifo" else "/dev/stdin",
                               handler], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    lines = xwin.Lines(reader.stdout)
    try:
        assert lines.next() == "reading"
        got = []
        for number in signals:
            xwin.wait_until_asleep(reader.pid)  # in open() or read(), not on the way there
            reader.send_signal(number)
            if number != SIGINT:
                got.append(lines.next())
        if send and source == "fifo":
            with open(fifo, "wb") as f:
                f.write(data)
        elif send:
            reader.stdin.buffer.write(data)
            reader.stdin.close()  # the end of the file
        got += lines.rest()
        reader.wait(timeout=30)
    finally:
        if reader.poll() is None:
            reader.kill()
        reader.stdin.close()
    assert got == expected
    assert (reader.returncode, reader.stderr.read()) == (0, "")


BUSY_READ = textwrap.dedent("""
    import os
    import signal
    import threading
    import time
    import sys
    from _core import read_gds_file

    # SIGINT arrives while the read is busy (not waiting): the interpreter
    # notes it, and the read's end must raise it.
    def interrupt():
        time.sleep(0.01)
        os.kill(os.getpid(), signal.SIGINT)

    threading.Thread(target=interrupt).start()
    try:
        read_gds_file(sys.argv[1])
        for _ in range(200):
            time.sleep(0.005)
        print("not interrupted", flush=True)
    except KeyboardInterrupt:
        print("KeyboardInterrupt", flush=True)
""")


def test_ctrl_c_during_a_busy_read_raises_keyboard_interrupt(tmp_path):
    # About 30 MB of concave outlines: tens of milliseconds to read, and more
    # kept than the collected heap, so that the read finishes a collection.
    outline = g.boundary(1, [(0, 0), (10, 0), (10, 5), (5, 5), (5, 10), (0, 10), (0, 0)])
    path = tmp_path / "large.gds"
    path.write_bytes(g.library("L", [g.structure("top", outline * 400_000)]))
    done = subprocess.run([sys.executable, "-c", BUSY_READ, str(path)], capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert (done.stdout, done.returncode) == ("KeyboardInterrupt\n", 0), done.stderr


WAITING_WRITE = textwrap.dedent("""
    import sys
    from _core import Cell, Design, Library, Technology, write_gds_file

    library = Library("L")
    library.add_cell(Cell("a"))
    print("writing", flush=True)
    try:
        write_gds_file(Design(Technology(), library), sys.argv[1])
        print("written", flush=True)
    except BaseException as error:
        print("%s: %s" % (type(error).__name__, error), flush=True)
""")


def test_a_write_waiting_on_a_fifo_ends_with_keyboard_interrupt_alone(tmp_path):
    fifo = tmp_path / "out.gds"
    os.mkfifo(fifo)
    writer = subprocess.Popen([sys.executable, "-c", WAITING_WRITE, str(fifo)], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True,
                              env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    lines = xwin.Lines(writer.stdout)
    try:
        assert lines.next() == "writing"
        xwin.wait_until_asleep(writer.pid)  # in open(), waiting for a reader
        writer.send_signal(SIGINT)
        got = lines.rest()
        writer.wait(timeout=30)
    finally:
        if writer.poll() is None:
            writer.kill()
    assert got == ["KeyboardInterrupt: "]
    assert (writer.returncode, writer.stderr.read()) == (0, "")


def test_write_into_a_pipe(tmp_path):
    # Standard output fed to a pipe, reached through its /proc link (what
    # /dev/stdout points to): the stream goes into the pipe.
    script = ("from _core import read_gds_file, write_gds_file, Design, Technology, Library, Cell\n"
              "lib = Library('piped')\n"
              "lib.add_cell(Cell('c'))\n"
              "write_gds_file(Design(Technology(), lib), '/proc/self/fd/1')\n")
    result = subprocess.run([sys.executable, "-c", script], capture_output=True,
                            env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert (result.returncode, result.stderr) == (0, b"")
    assert list(structures(result.stdout)) == ["c"]
    assert g.records(result.stdout)[-1][0] == "ENDLIB"


def test_duplicate_structure_names(tmp_path):
    data = g.library("L", [g.structure("x", g.boundary(1, [(0, 0), (1, 0), (1, 1), (0, 0)])),
                           g.structure("x", g.boundary(2, [(0, 0), (1, 0), (1, 1), (0, 0)])),
                           g.structure("user", g.sref("x", 0, 0))])
    lib, _ = read(tmp_path, data)
    assert sorted(c.name for c in lib.get_cells()) == ["user", "x", "x"]  # the earlier placeholder stays, empty
    # Written back, the file would hold two structures of one name, which
    # readers refuse: the write says so and leaves no file.
    with pytest.raises(OSError, match=r"^Failed to save GDS file: two cells are named 'x' \(Id\(0\) and Id\(1\)\)"):
        write(tmp_path, lib)


@pytest.mark.parametrize("data, why", [
    (b"", "empty file"),
    (g.record(g.BGNLIB, g.INT2, g.DATE) + g.record(g.ENDLIB), "no HEADER"),
    (g.library("L", [])[:-4], "no ENDLIB"),
    (g.library("L", [g.record(g.GENERATIONS, g.INT2, [3])]), "GENERATIONS"),
    (g.library("L", [g.record(g.BGNSTR, g.INT2, g.DATE) + g.record(g.ENDSTR)]), "BGNSTR without STRNAME"),
    (g.library("L", [g.structure("c", g.record(g.LAYER, g.INT2, [1]))]), "LAYER outside an element"),
    (g.library("L", [g.record(g.BGNSTR, g.INT2, g.DATE) + g.record(g.STRNAME, g.ASCII, b"\xff\xfe")
                     + g.record(g.ENDSTR)]), "name that is not UTF-8"),
])
def test_unreadable_files(tmp_path, data, why):
    with pytest.raises(OSError) as info:
        read(tmp_path, data)
    assert str(info.value).startswith("Failed to load GDS file: "), why
    assert len(info.value.args) == 1


@pytest.mark.parametrize("record, message", [
    (bytes([0, 5, 0x6C, 0, 0]), "record 0x6C at byte 6: length 5 is odd"),
    (bytes([0, 2, 0x6C, 0]), "record 0x6C at byte 6: length 2 is shorter than the 4-byte record header"),
    (bytes([0, 4, 0x6C, 0]), "record at byte 6: unknown record kind 0x6C"),
    (bytes([0, 5, 0x05, 0, 0]), "record BGNSTR at byte 6: length 5 is odd"),
])
def test_messages_name_unknown_record_kinds_once(tmp_path, record, message):
    data = g.record(g.HEADER, g.INT2, [3]) + record + bytes(16)
    with pytest.raises(OSError) as info:
        read(tmp_path, data)
    assert str(info.value) == "Failed to load GDS file: " + message


def test_read_argument_and_os_errors(tmp_path):
    with pytest.raises(OSError, match="^Failed to load GDS file: "):
        read_gds_file(str(tmp_path / "missing.gds"))
    with pytest.raises(TypeError, match="^argument 'path': "):
        read_gds_file(tmp_path / "x.gds")
    with pytest.raises(TypeError) as info:
        read_gds_file()
    assert str(info.value) == "read_gds_file() missing 1 required positional argument: 'path'"
