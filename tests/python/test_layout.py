import subprocess
import sys
import textwrap

import pytest

import gdsii as g
from _core import (
    Cell, CellId, Design, FillStyle, Instance, LayerId, LayerStyle, Library, Orientation, Shape, Technology,
    Vertex,
)

OUT_OF_RANGE = "out of range integral type conversion attempted"


def rect(x0, y0, x1, y1):
    return Shape.rectangle(Vertex(x0, y0), Vertex(x1, y1))


def style(fill=FillStyle.Solid):
    return LayerStyle(10, 20, 30, True, fill, "s")


# ---------------------------------------------------------------- identifiers


def test_layer_id_range():
    assert LayerId(255).id == 255 and LayerId(0).id == 0
    for bad in (256, -1):
        with pytest.raises(OverflowError, match=f"^{OUT_OF_RANGE}$"):
            LayerId(bad)


def test_cell_id_range():
    CellId(0)
    CellId(4294967295)
    # Ids beyond 32 bits are refused like any other out-of-range integer, so
    # that `except Exception` (and OverflowError) sees them.
    for big in (4294967296, 18446744073709551615):
        with pytest.raises(OverflowError, match=f"^{OUT_OF_RANGE}$"):
            CellId(big)
    for bad in (-1, 2**64):
        with pytest.raises(OverflowError):
            CellId(bad)
    assert not hasattr(CellId(3), "id")


# ---------------------------------------------------------------- cells


def test_new_cell_is_empty():
    c = Cell("a")
    assert c.get_layers() == []
    assert c.get_shapes_on_layer(LayerId(1)) == []


def test_shapes_are_kept_per_layer_in_order():
    c = Cell("a")
    c.add_shape(LayerId(1), rect(0, 0, 1, 1))
    c.add_shape(LayerId(2), rect(5, 5, 6, 6))
    c.add_shape(layer_id=LayerId(1), shape=rect(2, 0, 3, 1))
    layers = c.get_layers()
    assert all(type(l) is LayerId for l in layers)
    assert sorted(l.id for l in layers) == [1, 2]
    on_1 = c.get_shapes_on_layer(LayerId(1))
    assert [s.get_rectangle().lower_left.x for s in on_1] == [0, 2]
    assert c.get_shapes_on_layer(LayerId(3)) == []
    assert c.get_shapes_on_layer(LayerId(1))[0] is not on_1[0]


def test_cell_copies_the_shape_it_is_given():
    c = Cell("a")
    points = [Vertex(0, 0), Vertex(4, 0), Vertex(0, 3)]
    c.add_shape(LayerId(1), Shape.polygon(points))
    points.append(Vertex(1, 1))
    (stored,) = c.get_shapes_on_layer(LayerId(1))
    assert [(v.x, v.y) for v in stored.get_polygon().vertices] == [(0, 0), (4, 0), (0, 3)]


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda c: c.add_shape(1, rect(0, 0, 1, 1)), "argument 'layer_id': 'int' object cannot be converted to 'LayerId'"),
        (lambda c: c.add_shape(LayerId(1), Vertex(0, 0)), "argument 'shape': 'Vertex' object cannot be converted to 'Shape'"),
        (lambda c: c.add_shape(LayerId(1)), "Cell.add_shape() missing 1 required positional argument: 'shape'"),
        (lambda c: c.add_shape(), "Cell.add_shape() missing 2 required positional arguments: 'layer_id' and 'shape'"),
        (lambda c: c.add_shape(LayerId(1), rect(0, 0, 1, 1), None),
         "Cell.add_shape() takes 2 positional arguments but 3 were given"),
        (lambda c: c.add_shape(LayerId(1), rect(0, 0, 1, 1), layer_id=LayerId(2)),
         "Cell.add_shape() got multiple values for argument 'layer_id'"),
        (lambda c: c.add_shape(LayerId(1), shape=rect(0, 0, 1, 1), layer=1),
         "Cell.add_shape() got an unexpected keyword argument 'layer'"),
        (lambda c: c.add_instance(Instance("i", CellId(0), 0, 0, Orientation.R0), Cell("x")),
         "argument 'library': 'Cell' object cannot be converted to 'Library'"),
        (lambda c: c.get_shapes_on_layer(7), "argument 'layer_id': 'int' object cannot be converted to 'LayerId'"),
    ],
)
def test_cell_argument_errors_change_nothing(call, message):
    c = Cell("a")
    c.add_shape(LayerId(4), rect(0, 0, 1, 1))
    with pytest.raises(TypeError) as info:
        call(c)
    assert str(info.value) == message
    assert [l.id for l in c.get_layers()] == [4]
    assert len(c.get_shapes_on_layer(LayerId(4))) == 1


def test_unknown_instance_warns_and_is_still_recorded(capfd):
    lib = Library("L")
    parent = Cell("p")
    parent.add_instance(Instance("i", CellId(42), 0, 0, Orientation.R0), lib)
    _, err = capfd.readouterr()
    assert err == "Warning: Instance refers to unknown CellId Id(42)\n"
    known = lib.add_cell(Cell("leaf"))
    parent.add_instance(instance=Instance("j", known, 1, 2, Orientation.MX), library=lib)
    assert capfd.readouterr().err == ""


def test_placing_a_failing_concave_outline_warns_again(capfd):
    lib = Library("L")
    leaf = Cell("leaf")
    leaf.add_shape(LayerId(1), Shape.polygon([Vertex(x, y) for x, y in [(0, 2), (1, 2), (3, 1), (3, 3), (3, 2)]]))
    leaf_id = lib.add_cell(leaf)
    capfd.readouterr()
    top = Cell("top")
    top.add_instance(Instance("a", leaf_id, 100, 0, Orientation.R90), lib)
    assert capfd.readouterr().err == "triangulation failed: no ear found. polygon might be self-intersecting.\n"


# A chain of thirty cells, each placing the one below twice (2^30 rectangles in
# all), placed by a top cell across the largest coordinate, where coordinates
# wrap. The placement must not build the placed rectangles one by one: run in
# a child process whose address space is capped, so that building them fails
# there with MemoryError rather than exhausting this machine.
CHAIN = textwrap.dedent("""
    import resource
    import sys

    limit = 1 << 31
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    from _core import *

    def chain(lib, second_y, bottom=((0, 0),)):
        below = Cell("L0")
        for x, y in bottom:
            below.add_shape(LayerId(1), Shape.rectangle(Vertex(x, y), Vertex(x + 10, y + 10)))
        below = lib.add_cell(below)
        for level in range(1, 31):
            cell = Cell(f"L{level}")
            cell.add_instance(Instance("a", below, 0, 0, Orientation.R0), lib)
            cell.add_instance(Instance("b", below, 0, second_y(level), Orientation.R0), lib)
            below = lib.add_cell(cell)
        return below
""")


def run_capped(script, *args):
    return subprocess.run([sys.executable, "-c", CHAIN + textwrap.dedent(script), *args], capture_output=True,
                          text=True, timeout=600)


def test_chain_placed_where_coordinates_wrap(tmp_path):
    target = tmp_path / "chain.gds"
    result = run_capped("""
        lib = Library("chain")
        top = Cell("top")
        top.add_instance(Instance("chain", chain(lib, lambda level: 0), 2**31 - 5, 0, Orientation.MX), lib)
        lib.add_cell(top)
        write_gds_file(Design(Technology(), lib), sys.argv[1])
        read_gds_file(sys.argv[1])  # loading places the chain again
        print("placed")
    """, str(target))
    assert (result.returncode, result.stdout, result.stderr) == (0, "placed\n", "")
    # The top placement and two per level.
    assert sum(kind == "SREF" for kind, _, _ in g.records(target.read_bytes())) == 61


def test_too_many_straddling_copies_are_refused():
    # Copies at distinct heights that all straddle the limit (the bottom cell
    # has rectangles either side of it): 2^30 of them would have to be visited.
    result = run_capped("""
        lib = Library("chain")
        top = Cell("top")
        bottom = [(x, y) for y in range(1000) for x in (0, 200)]
        chain_id = chain(lib, lambda level: 1 << (level - 1), bottom)
        try:
            top.add_instance(Instance("chain", chain_id, 2**31 - 100, 0, Orientation.R0), lib)
        except ValueError as error:
            print(error)
        assert top.get_layers() == []  # nothing was recorded
    """)
    assert result.returncode == 0, result.stderr
    assert "placing cell L30 in cell top at (2147483548, 0) wraps coordinates through more than " in result.stdout
    assert result.stdout.endswith(" outline polygons\n")


# ---------------------------------------------------------------- library


def test_a_cell_taken_from_another_library_is_added_beside_the_others():
    # Cells read from two files both carry the id 0 there; adding them to one library must keep both.
    sources = []
    for name in ("inv", "buf"):
        source = Library(name + "_lib")
        cell = Cell(name)
        cell.add_shape(LayerId(1), rect(0, 0, 10, 10))
        source.add_cell(cell)
        sources.append(source)
    lib = Library("both")
    kept = lib.add_cell(Cell("kept"))
    ids = [lib.add_cell(source.get_cell(source.get_id_by_name(name))) for source, name in zip(sources, ("inv", "buf"))]
    assert sorted(c.name for c in lib.get_cells()) == ["buf", "inv", "kept"]
    assert len({kept.number, *(i.number for i in ids)}) == 3
    assert [lib.get_cell(i).name for i in ids] == ["inv", "buf"]
    assert len(lib.get_cell(ids[0]).get_shapes_on_layer(LayerId(1))) == 1


def test_library_lookup_and_snapshots():
    lib = Library("L")
    assert lib.get_id_by_name("missing") is None
    a = Cell("a")
    first = lib.add_cell(a)
    assert type(first) is CellId
    assert type(lib.get_id_by_name("a")) is CellId
    # The library keeps a snapshot: shapes added afterwards do not reach it,
    # and adding the same Cell object again stores a second copy.
    a.add_shape(LayerId(1), rect(0, 0, 1, 1))
    second = lib.add_cell(a)
    assert first is not second
    with pytest.raises(TypeError, match="^argument 'cell': 'Library' object cannot be converted to 'Cell'$"):
        lib.add_cell(lib)
    with pytest.raises(TypeError, match="^argument 'name': 'int' object cannot be converted to 'str'$"):
        lib.get_id_by_name(3)


@pytest.mark.parametrize("make", [lambda: Cell("a\udc80"), lambda: Library("\ud800"), lambda: LayerStyle(1, 2, 3, True, FillStyle.Solid, "\udfff")])
def test_str_with_a_lone_surrogate_is_refused_naming_the_argument(make):
    with pytest.raises(TypeError, match="^argument 'name': 'str' object cannot be converted to UTF-8: .*surrogates not allowed"):
        make()


# ---------------------------------------------------------------- technology, styles, design


def test_dbu_uu_property():
    t = Technology()
    assert t.dbu_uu == 1000
    t.dbu_uu = 2000
    assert t.dbu_uu == 2000
    t.dbu_uu = 4294967295
    assert t.dbu_uu == 4294967295
    t.dbu_uu = 0
    assert t.dbu_uu == 0
    t.dbu_uu = 2000
    with pytest.raises(OverflowError, match=f"^{OUT_OF_RANGE}$"):
        t.dbu_uu = -1
    with pytest.raises(OverflowError, match=f"^{OUT_OF_RANGE}$"):
        t.dbu_uu = 4294967296
    with pytest.raises(TypeError, match="^argument 'value': "):
        t.dbu_uu = "1000"
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del t.dbu_uu
    assert t.dbu_uu == 2000


def test_layer_style_conversions():
    LayerStyle(255, 128, 0, True, FillStyle.Diagonal, "m")
    LayerStyle(r=0, g=0, b=0, visible=False, fill=FillStyle.NoFill, name="")
    with pytest.raises(OverflowError, match=f"^{OUT_OF_RANGE}$"):
        LayerStyle(256, 0, 0, True, FillStyle.Solid, "m")
    with pytest.raises(OverflowError, match=f"^{OUT_OF_RANGE}$"):
        LayerStyle(0, 0, -1, True, FillStyle.Solid, "m")
    with pytest.raises(TypeError, match="^argument 'visible': "):
        LayerStyle(0, 0, 0, 1, FillStyle.Solid, "m")
    with pytest.raises(TypeError) as info:
        LayerStyle(0, 0, 0, True, 0, "m")
    assert str(info.value) == "argument 'fill': 'int' object cannot be converted to 'FillStyle'"
    with pytest.raises(TypeError) as info:
        LayerStyle()
    assert str(info.value) == ("LayerStyle.__new__() missing 6 required positional arguments: "
                               "'r', 'g', 'b', 'visible', 'fill', and 'name'")
    with pytest.raises(TypeError) as info:
        LayerStyle(1, 2, 3)
    assert str(info.value) == ("LayerStyle.__new__() missing 3 required positional arguments: "
                               "'visible', 'fill', and 'name'")


def test_layer_style_takes_numpy_booleans():
    numpy = pytest.importorskip("numpy")
    LayerStyle(0, 0, 0, numpy.bool_(True), FillStyle.Solid, "m")
    LayerStyle(0, 0, 0, numpy.array([1, 0])[1] > 0, FillStyle.Solid, "m")
    with pytest.raises(TypeError, match="^argument 'visible': "):
        LayerStyle(0, 0, 0, numpy.int64(1), FillStyle.Solid, "m")


def test_technology_add_layer_def():
    t = Technology()
    t.add_layer_def(LayerId(5), "m1", style())
    t.add_layer_def(layer_id=LayerId(5), name="metal1", style=style(FillStyle.Vertical))
    with pytest.raises(TypeError) as info:
        t.add_layer_def(LayerId(5), "m1", FillStyle.Solid)
    assert str(info.value) == "argument 'style': 'FillStyle' object cannot be converted to 'LayerStyle'"
    with pytest.raises(TypeError) as info:
        Technology(1)
    assert str(info.value) == "Technology.__new__() takes 0 positional arguments but 1 was given"


def test_instance_conversions():
    Instance("i", CellId(0), 10, -20, Orientation.MX90)
    Instance(name="i", cell_id=CellId(0), x=2**31 - 1, y=-(2**31), orientation=Orientation.R0)
    with pytest.raises(TypeError) as info:
        Instance("i", CellId(0), 0, 0, 5)
    assert str(info.value) == "argument 'orientation': 'int' object cannot be converted to 'Orientation'"
    with pytest.raises(TypeError) as info:
        Instance("i", 0, 0, 0, Orientation.R0)
    assert str(info.value) == "argument 'cell_id': 'int' object cannot be converted to 'CellId'"
    with pytest.raises(OverflowError, match=f"^{OUT_OF_RANGE}$"):
        Instance("i", CellId(0), 2**31, 0, Orientation.R0)


def test_design_conversions():
    Design(Technology(), Library("L"))
    Design(lib=Library("L"), tech=Technology())
    with pytest.raises(TypeError) as info:
        Design(Library("L"), Technology())
    assert str(info.value) == "argument 'tech': 'Library' object cannot be converted to 'Technology'"


def test_fill_style_members():
    names = ["Solid", "NoFill", "Diagonal", "DiagonalBack", "Horizontal", "Vertical"]
    assert [k for k in vars(FillStyle) if k in names] == names
    for code, name in enumerate(names):
        assert int(getattr(FillStyle, name)) == code
        assert repr(getattr(FillStyle, name)) == f"FillStyle.{name}"
    assert FillStyle.DiagonalBack == 3
    with pytest.raises(TypeError, match="^No constructor defined for FillStyle$"):
        FillStyle()


def test_a_library_lists_its_cells_and_its_top_cells():
    lib = Library("l")
    leaf = Cell("leaf")
    leaf.add_shape(LayerId(2), Shape.rectangle(Vertex(0, 0), Vertex(1, 1)))
    leaf.add_shape(LayerId(2), Shape.rectangle(Vertex(2, 0), Vertex(3, 1)))
    leaf_id = lib.add_cell(leaf)
    top = Cell("top")
    top.add_instance(Instance("i", leaf_id, 0, 0, Orientation.R0), lib)
    lib.add_cell(Cell("lone"))
    lib.add_cell(top)
    assert [c.name for c in lib.get_cells()] == ["leaf", "lone", "top"]  # by id
    assert [c.name for c in lib.get_top_cells()] == ["lone", "top"]
    got = lib.get_cells()[0]
    assert [got.count_shapes_on_layer(LayerId(n)) for n in (1, 2)] == [0, 2]
    got.add_shape(LayerId(2), Shape.rectangle(Vertex(0, 0), Vertex(1, 1)))  # a copy: the library's stays
    assert lib.get_cells()[0].count_shapes_on_layer(LayerId(2)) == 2

