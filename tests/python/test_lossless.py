"""What a lossless read keeps, element kind by element kind, on small crafted
files: read with lossless=True and written, each file gives back its own
records (in any order of elements), and the write is the same bytes every
time; and what scripts make of the same things through the Python classes."""
import pytest

import gds_records as gr
import gdsii as g
from _core import (Cell, CellId, Design, Instance, LayerId, Library, Orientation, Shape, Technology, Vertex,
                   read_gds_file, write_gds_file)
import _core

BOX = [(0, 0), (10, 0), (10, 10), (0, 10), (0, 0)]


def raw(kind, dtype, payload):
    return g.record(kind, dtype, payload)


def element(kind, *records):
    return g.record(kind) + b"".join(records) + g.record(g.ENDEL)


LAYER5 = raw(g.LAYER, g.INT2, [5])
PROPS = raw(g.PROPATTR, g.INT2, [1]) + raw(g.PROPVALUE, g.ASCII, "net VDD") + \
    raw(g.PROPATTR, g.INT2, [7]) + raw(g.PROPVALUE, g.ASCII, b"\xff\x00raw")
LEAF = g.structure("leaf", g.boundary(1, BOX))

CASES = {
    "layer 733 datatype 5": [LEAF, g.structure("top", g.boundary(733, BOX, datatype=5))],
    "negative layer numbers": [g.structure("top", g.boundary(-1, BOX, datatype=-2))],
    "text with every record": [g.structure("top", element(
        g.TEXT, LAYER5, raw(g.TEXTTYPE, g.INT2, [3]), raw(g.PRESENTATION, g.BITS, [0, 0x16]),
        raw(g.PATHTYPE, g.INT2, [1]), raw(g.WIDTH, g.INT4, [-20]), raw(g.STRANS, g.BITS, [0x80, 0x06]),
        raw(g.MAG, g.REAL8, [2.5]), raw(g.ANGLE, g.REAL8, [33.0]), raw(g.XY, g.INT4, [7, -9]),
        raw(g.STRING, g.ASCII, "Q[3]"), PROPS))],
    "plain text": [g.structure("top", g.text(68, "VDD", 5, 5, texttype=5))],
    "properties, flags and plex": [g.structure("top", element(
        g.BOUNDARY, raw(g.ELFLAGS, g.BITS, [0, 3]), raw(g.PLEX, g.INT4, [0x1000001]), LAYER5,
        raw(g.DATATYPE, g.INT2, [0]), raw(g.XY, g.INT4, [c for p in BOX for c in p]), PROPS))],
    "magnified and turned placements": [LEAF, g.structure(
        "top", g.sref("leaf", 100, 0, angle=45.0), g.sref("leaf", 0, 100, mag=2.0, angle=90.0),
        g.sref("leaf", 5, 5, reflected=True, angle=-90.0), g.sref("leaf", 1, 1, angle=0.0),
        element(g.SREF, raw(g.SNAME, g.ASCII, "leaf"), raw(g.STRANS, g.BITS, [0, 6]), raw(g.MAG, g.REAL8, [0.5]),
                raw(g.XY, g.INT4, [3, 3])),
        element(g.SREF, raw(g.SNAME, g.ASCII, "leaf"), raw(g.ANGLE, g.REAL8, [355.0]),
                raw(g.XY, g.INT4, [9, 9])),
        element(g.SREF, raw(g.SNAME, g.ASCII, "leaf"), raw(g.XY, g.INT4, [4, 4])))],
    "paths of every kind": [g.structure(
        "top", g.path(1, [(0, 0), (100, 0)]), g.path(1, [(0, 0), (0, 100)], width=-10, pathtype=2),
        element(g.PATH, LAYER5, raw(g.DATATYPE, g.INT2, [2]), raw(g.PATHTYPE, g.INT2, [4]),
                raw(g.WIDTH, g.INT4, [10]), raw(g.BGNEXTN, g.INT4, [3]), raw(g.ENDEXTN, g.INT4, [-2]),
                raw(g.XY, g.INT4, [0, 0, 50, 0, 50, 50])),
        element(g.PATH, LAYER5, raw(g.DATATYPE, g.INT2, [2]), raw(g.PATHTYPE, g.INT2, [4]),
                raw(g.WIDTH, g.INT4, [10]), raw(g.XY, g.INT4, [0, 0, 0, 40])),
        g.path(1, [(0, 0), (10, 10)], width=4, pathtype=3))],
    "boxes and nodes": [g.structure(
        "top", element(g.BOX, LAYER5, raw(g.BOXTYPE, g.INT2, [9]), raw(g.XY, g.INT4, [10, 0, 0, 0, 0, 10, 10, 10, 10, 0])),
        element(g.NODE, LAYER5, raw(g.NODETYPE, g.INT2, [1]), raw(g.XY, g.INT4, [0, 0, 5, 5, 9, 1]), PROPS))],
    "a reference to a structure the file lacks": [g.structure(
        "top", g.sref("elsewhere", 10, 10, angle=90.0), g.aref("elsewhere", 2, 2, [(0, 0), (20, 0), (0, 20)]),
        g.boundary(1, BOX))],
    "an array that is not a whole number of steps": [LEAF, g.structure(
        "top", g.aref("leaf", 3, 2, [(0, 0), (100, 0), (0, 51)]), g.aref("leaf", 2, 2, [(0, 0), (40, 0), (0, 40)]),
        g.aref("leaf", 2, 1, [(0, 0), (40, 0), (0, 40)], strans=[0, 0]))],
}


def write_back(tmp_path, data, name="case"):
    source = tmp_path / f"{name}.gds"
    source.write_bytes(data)
    library, dbu_uu = read_gds_file(str(source), lossless=True)
    technology = Technology()
    technology.dbu_uu = dbu_uu
    first, second = tmp_path / f"{name}-1.gds", tmp_path / f"{name}-2.gds"
    write_gds_file(Design(technology, library), str(first))
    write_gds_file(Design(technology, read_gds_file(str(first), lossless=True)[0]), str(second))
    return source, first, second


@pytest.mark.parametrize("case", sorted(CASES))
def test_a_lossless_read_writes_back_the_records_of_the_file(tmp_path, case):
    source, first, second = write_back(tmp_path, g.library("lib", CASES[case]))
    assert gr.first_difference(gr.read(str(source)), gr.read(str(first))) is None
    assert first.read_bytes() == second.read_bytes()


@pytest.mark.parametrize("units, dbu_uu", [((0.00025, 2.5e-10), 4000), ((1.0, 1e-9), 1000), ((0.001, 1e-8), 100)])
def test_the_file_units_and_header_come_back(tmp_path, units, dbu_uu):
    data = g.library("units", [LEAF], units=units, header=600)
    source, first, _ = write_back(tmp_path, data)
    library, read_dbu = read_gds_file(str(source), lossless=True)
    assert read_dbu == dbu_uu and library.units == pytest.approx(units)
    assert gr.first_difference(gr.read(str(source)), gr.read(str(first))) is None
    # Another unit count writes that count's units, as a library built by a script does.
    technology = Technology()
    technology.dbu_uu = 1000
    other = tmp_path / "other.gds"
    write_gds_file(Design(technology, library), str(other))
    assert read_gds_file(str(other))[1] == 1000


def test_optional_library_records_are_kept(tmp_path):
    start = (g.record(g.HEADER, g.INT2, [5]) + g.record(g.BGNLIB, g.INT2, g.DATE)
             + raw(0x39, g.INT2, [200]) + raw(0x3A, g.ASCII, "srf")  # LIBDIRSIZE, SRFNAME
             + g.record(g.LIBNAME, g.ASCII, "lib") + raw(0x1F, g.ASCII, "ref1".ljust(44, "\0"))  # REFLIBS
             + raw(0x20, g.ASCII, "font0".ljust(44, "\0")) + raw(0x22, g.INT2, [3])  # FONTS, GENERATIONS
             + raw(0x36, g.INT2, [1]) + raw(0x37, g.ASCII, "1 5") + g.record(0x38)  # FORMAT, MASK, ENDMASKS
             + g.record(g.UNITS, g.REAL8, [0.001, 1e-9]))
    data = start + g.structure("leaf", g.boundary(1, BOX)) + g.record(g.ENDLIB)
    source, first, _ = write_back(tmp_path, data)
    assert gr.first_difference(gr.read(str(source)), gr.read(str(first))) is None
    with pytest.raises(OSError, match="^Failed to load GDS file: .*not supported"):
        read_gds_file(str(source))  # the default read refuses them, as it always has


def test_the_default_read_is_unchanged(tmp_path):
    data = g.library("lib", [g.structure("top", g.boundary(733, BOX, datatype=5), g.text(1, "VDD", 0, 0),
                                         g.sref("leaf", 0, 0, mag=2.0, angle=45.0)), LEAF])
    path = tmp_path / "default.gds"
    path.write_bytes(data)
    library, _ = read_gds_file(str(path))
    top = library.get_cells()[0]
    assert [(l.id, l.datatype) for l in top.get_layers()] == [(221, 0)]
    assert top.get_texts_on_layer(LayerId(1)) == []
    [placed] = top.get_instances()
    assert (placed.orientation, placed.magnification, placed.angle) == (Orientation.R0, 1.0, 0.0)
    lossless, _ = read_gds_file(str(path), lossless=True)
    top = lossless.get_cells()[0]
    assert sorted((l.layer, l.datatype) for l in top.get_layers()) == [(1, 0), (733, 5)]
    [text] = top.get_texts_on_layer(LayerId(1, 0))
    assert (text.string, text.x, text.y) == ("VDD", 0, 0)
    [placed] = top.get_instances()
    assert (placed.magnification, placed.angle) == (2.0, 45.0)


def test_two_cells_of_one_name_are_refused_on_write(tmp_path):
    library = Library("lib")
    library.add_cell(Cell("same"))
    library.add_cell(Cell("same"))
    target = tmp_path / "out.gds"
    with pytest.raises(OSError, match=r"^Failed to save GDS file: two cells are named 'same' \(Id\(0\) and Id\(1\)\)"):
        write_gds_file(Design(Technology(), library), str(target))
    assert not target.exists()


def test_scripts_make_what_a_lossless_read_keeps(tmp_path):
    library = Library("made")
    leaf = Cell("leaf")
    leaf.add_shape(LayerId(733, 5), Shape.rectangle(Vertex(0, 0), Vertex(10, 20)), properties={1: "pin"})
    leaf.add_shape(LayerId(1), Shape.path([Vertex(0, 0), Vertex(100, 0)], 10, _core.EndStyle.Butt,
                                          begin_extension=5, end_extension=7))
    leaf.add_text(LayerId(68, 5), _core.Text("VDD", 5, 5, halign=1, valign=2, magnification=2.0, angle=90.0,
                                              properties=[(3, "x")]))
    leaf_id = library.add_cell(leaf)
    top = Cell("top")
    top.add_instance(Instance("ring", leaf_id, 100, 0, Orientation.MX, magnification=1.5, angle=30.0,
                              properties={2: "ring"}), library)
    top.add_instance(Instance("grid", leaf_id, 0, 0, Orientation.R90, columns=3, rows=2,
                              column_step=Vertex(50, 0), row_step=Vertex(0, 60)), library)
    library.add_cell(top)
    path = tmp_path / "made.gds"
    write_gds_file(Design(Technology(), library), str(path))

    back, _ = read_gds_file(str(path), lossless=True)
    leaf, top = {c.name: c for c in back.get_cells()}["leaf"], {c.name: c for c in back.get_cells()}["top"]
    assert leaf.get_shape_properties(LayerId(733, 5), 0) == [(1, "pin")]
    [path_shape] = leaf.get_shapes_on_layer(LayerId(1))
    assert (path_shape.get_path().begin_extension, path_shape.get_path().end_extension) == (5, 7)
    [text] = leaf.get_texts_on_layer(LayerId(68, 5))
    assert (text.string, text.halign, text.valign, text.magnification, text.angle, text.properties) == \
        ("VDD", 1, 2, 2.0, 90.0, [(3, "x")])
    ring, grid = top.get_instances()
    assert (ring.orientation, ring.magnification, ring.angle, ring.properties) == \
        (Orientation.MX, 1.5, 30.0, [(2, "ring")])
    assert (grid.orientation, grid.columns, grid.rows, grid.row_step.x, grid.row_step.y) == (Orientation.R90, 3, 2, 0, 60)


def test_text_and_property_bytes_that_are_not_utf8_come_back(tmp_path):
    data = g.library("lib", [g.structure("top", element(
        g.TEXT, LAYER5, raw(g.TEXTTYPE, g.INT2, [0]), raw(g.XY, g.INT4, [0, 0]),
        raw(g.STRING, g.ASCII, b"\xe9t\xe9"), PROPS))])
    source, first, _ = write_back(tmp_path, data)
    assert gr.first_difference(gr.read(str(source)), gr.read(str(first))) is None
    [text] = read_gds_file(str(source), lossless=True)[0].get_cells()[0].get_texts_on_layer(LayerId(5, 0))
    assert text.string.encode("utf-8", "surrogateescape") == b"\xe9t\xe9"
    assert text.properties == [(1, "net VDD"), (7, b"\xff\x00raw".decode("utf-8", "surrogateescape"))]


def test_none_where_the_default_is_none_is_the_default():
    plain = Instance("i", CellId(0), 0, 0, Orientation.R90, angle=None, column_step=None, properties=None)
    assert (plain.angle, plain.is_array(), plain.properties) == (90.0, False, [])
    assert LayerId(7, None).datatype == 0
    with pytest.raises(OverflowError):
        LayerId(256)  # a layer by number alone stays 0 to 255
    with pytest.raises(TypeError):
        Instance("i", CellId(0), 0, 0, Orientation.R0, magnification=None)  # its default is 1.0, not None
