"""copy.copy and copy.deepcopy give true copies of every class, and pickling
is refused, the same on PyPy and CPython."""
import copy
import pickle

import pytest

import _core
from _core import (Cell, CellId, Design, EndStyle, FillStyle, Instance, LayerId, LayerStyle, Library, Orientation,
                   Shape, Technology, Vertex)


def technology():
    t = Technology()
    t.dbu_uu = 4000
    t.add_layer_def(LayerId(5), "m1", LayerStyle(1, 2, 3, True, FillStyle.Diagonal, "m1"))
    return t


def library():
    lib = Library("lib")
    cell = Cell("c")
    cell.add_shape(LayerId(1), Shape.rectangle(Vertex(0, 0), Vertex(2, 3)))
    lib.add_cell(cell)
    return lib


SAMPLES = {
    "Vertex": lambda: Vertex(1, 2),
    "LayerId": lambda: LayerId(733, 5),
    "CellId": lambda: CellId(7),
    "Orientation": lambda: Orientation.MX90,
    "EndStyle": lambda: EndStyle.Square,
    "FillStyle": lambda: FillStyle.Vertical,
    "LayerStyle": lambda: LayerStyle(10, 20, 30, False, FillStyle.NoFill, "via"),
    "Technology": technology,
    "Library": library,
    "Cell": lambda: library().get_cells()[0],
    "Rectangle": lambda: Shape.rectangle(Vertex(0, 0), Vertex(2, 3)).get_rectangle(),
    "Polygon": lambda: Shape.polygon([Vertex(0, 0), Vertex(4, 0), Vertex(0, 4)]).get_polygon(),
    "Path": lambda: Shape.path([Vertex(0, 0), Vertex(9, 0)], 2, EndStyle.Round).get_path(),
    "Shape": lambda: Shape.rectangle(Vertex(0, 0), Vertex(2, 3)),
    "Instance": lambda: Instance("i", CellId(0), 4, 5, Orientation.R180, magnification=2.0),
    "Design": lambda: Design(technology(), library()),
    "Text": lambda: _core.Text("VDD", 1, 2, halign=1),
}

# What each class shows of its value, to compare a copy with its original.
SEEN = {
    "Vertex": lambda v: (v.x, v.y),
    "LayerId": lambda l: (l.layer, l.datatype),
    "CellId": lambda c: c.number,
    "Orientation": int, "EndStyle": int, "FillStyle": int,
    "LayerStyle": lambda s: (s.name, s.r, s.g, s.b, s.visible, int(s.fill)),
    "Technology": lambda t: (t.dbu_uu, [(d.layer_id.id, d.name) for d in t.get_layer_defs()]),
    "Library": lambda l: (l.name, [c.name for c in l.get_cells()]),
    "Cell": lambda c: (c.name, [(l.id, c.count_shapes_on_layer(l)) for l in c.get_layers()]),
    "Rectangle": lambda r: (r.lower_left.x, r.upper_right.y),
    "Polygon": lambda p: [(v.x, v.y) for v in p.vertices],
    "Path": lambda p: ([(v.x, v.y) for v in p.vertices], p.width, int(p.endstyle)),
    "Shape": lambda s: s.is_rectangle(),
    "Instance": lambda i: (i.name, i.x, i.y, int(i.orientation), i.magnification),
    "Design": lambda d: True,
    "Text": lambda t: (t.string, t.x, t.y, t.halign),
}


def test_every_class_has_a_sample():
    classes = {n for n in _core.__all__ if isinstance(getattr(_core, n), type)} | {"Text"}
    assert classes == set(SAMPLES)


@pytest.mark.parametrize("name", sorted(SAMPLES))
@pytest.mark.parametrize("how", [copy.copy, copy.deepcopy])
def test_copies_are_true_copies(name, how):
    original = SAMPLES[name]()
    copied = how(original)
    assert type(copied) is type(original)
    assert SEEN[name](copied) == SEEN[name](original)


def test_a_copied_technology_and_library_are_independent():
    t = technology()
    c = copy.deepcopy(t)
    c.dbu_uu = 7
    c.add_layer_def(LayerId(9), "m9", LayerStyle(1, 1, 1, True, FillStyle.Solid, "m9"))
    assert t.dbu_uu == 4000 and [d.name for d in t.get_layer_defs()] == ["m1"]
    lib = library()
    other = copy.copy(lib)
    other.add_cell(Cell("d"))
    assert [c.name for c in lib.get_cells()] == ["c"]


@pytest.mark.parametrize("name", sorted(SAMPLES))
def test_pickling_is_refused(name):
    with pytest.raises(TypeError, match=f"^cannot pickle '{name}' object$"):
        pickle.dumps(SAMPLES[name]())
