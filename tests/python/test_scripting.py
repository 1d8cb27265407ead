"""Navigating and editing a library by cell id, queries through the placed
hierarchy (boxes, flattening, the walk of placed shapes), and shapes as
designers make them (curves, moved and transformed copies, boxes, areas)."""
import math

import pytest

import _core
from _core import (Cell, CellId, Design, EndStyle, Instance, LayerId, Library, Orientation, Shape, Technology, Vertex,
                   read_gds_file, write_gds_file)

L1, L2 = LayerId(1), LayerId(2)


def rect(x0, y0, x1, y1):
    return Shape.rectangle(Vertex(x0, y0), Vertex(x1, y1))


def corners(box):
    return None if box is None else (box[0].x, box[0].y, box[1].x, box[1].y)


def vertices(shape):
    kind = shape.get_polygon() or shape.get_path()
    if kind is None:
        r = shape.get_rectangle()
        return [(r.lower_left.x, r.lower_left.y), (r.upper_right.x, r.upper_right.y)]
    return [(v.x, v.y) for v in kind.vertices]


@pytest.fixture
def tree():
    """leaf (a 10 x 5 rectangle on layer 1, a text on layer 2) placed by mid
    at (100, 0) R90, and mid placed by top twice."""
    lib = Library("lib")
    leaf = Cell("leaf")
    leaf.add_shape(L1, rect(0, 0, 10, 5), properties={1: "p"})
    leaf.add_text(L2, _core.Text("t", 3, 4))
    leaf_id = lib.add_cell(leaf)
    mid = Cell("mid")
    mid.add_instance(Instance("a", leaf_id, 100, 0, Orientation.R90), lib)
    mid_id = lib.add_cell(mid)
    top = Cell("top")
    top.add_shape(L2, rect(-1, -1, 1, 1))
    top.add_instance(Instance("m0", mid_id, 0, 0, Orientation.R0), lib)
    top.add_instance(Instance("m1", mid_id, 0, 1000, Orientation.MX), lib)
    top_id = lib.add_cell(top)
    return lib, {"leaf": leaf_id, "mid": mid_id, "top": top_id}


def names(lib):
    return sorted(c.name for c in lib.get_cells())


def written_names(lib, tmp_path):
    path = str(tmp_path / "out.gds")
    write_gds_file(Design(Technology(), lib), path)
    back, _ = read_gds_file(path)
    return names(back)


# ---------------------------------------------------------------- navigating

def test_cells_by_id_are_copies_with_their_ids(tree):
    lib, ids = tree
    leaf = lib.get_cell(ids["leaf"])
    assert leaf.name == "leaf" and leaf.id.number == ids["leaf"].number
    leaf.add_shape(L1, rect(0, 0, 1, 1))  # a copy: the library's cell is unchanged
    assert lib.get_cell(ids["leaf"]).count_shapes_on_layer(L1) == 1
    assert lib.get_cell(CellId(99)) is None
    assert Cell("new").id is None
    listed = lib.get_cells_with_ids()
    assert [(i.number, c.name) for i, c in listed] == [(0, "leaf"), (1, "mid"), (2, "top")]
    assert [p.number for p in lib.get_parent_ids(ids["leaf"])] == [ids["mid"].number]


# ---------------------------------------------------------------- editing

def test_rename_moves_the_name_and_refuses_a_taken_one(tree, tmp_path):
    lib, ids = tree
    lib.rename_cell(ids["leaf"], "cell")
    assert lib.get_id_by_name("leaf") is None
    assert lib.get_id_by_name("cell").number == ids["leaf"].number
    with pytest.raises(ValueError, match="already holds a cell named 'mid'"):
        lib.rename_cell(ids["leaf"], "mid")
    assert lib.get_cell(ids["leaf"]).name == "cell"
    lib.rename_cell(ids["mid"], "mid")  # its own name: nothing to do
    with pytest.raises(KeyError, match=r"no cell Id\(42\)"):
        lib.rename_cell(CellId(42), "x")
    assert written_names(lib, tmp_path) == ["cell", "mid", "top"]


def test_replace_cell_reaches_every_placement(tree):
    lib, ids = tree
    bigger = Cell("leaf")
    bigger.add_shape(L1, rect(0, 0, 20, 5))
    lib.replace_cell(ids["leaf"], bigger)
    assert lib.get_cell(ids["leaf"]).get_shapes_on_layer(L1)[0].get_rectangle().upper_right.x == 20
    # mid places the leaf at (100, 0) R90: x from 95 to 100, y from 0 to 20.
    assert corners(lib.get_cell(ids["mid"]).bbox(lib)) == (95, 0, 100, 20)
    assert corners(lib.get_cell(ids["top"]).bbox(lib, L1)) == (95, 0, 100, 1000)  # m1 mirrors it down from 1000


def test_replace_cell_keeps_names_unique(tree, tmp_path):
    lib, ids = tree
    with pytest.raises(ValueError, match="already holds a cell named 'top'"):
        lib.replace_cell(ids["leaf"], Cell("top"))
    assert lib.get_cell(ids["leaf"]).count_shapes_on_layer(L1) == 1
    with pytest.raises(KeyError):
        lib.replace_cell(CellId(7), Cell("x"))
    # Under another name: the old name is freed, the new one leads here.
    lib.replace_cell(ids["leaf"], Cell("renamed"))
    assert lib.get_id_by_name("leaf") is None
    assert lib.get_id_by_name("renamed").number == ids["leaf"].number
    assert written_names(lib, tmp_path) == ["mid", "renamed", "top"]


def test_copy_cell_places_what_the_original_places(tree):
    lib, ids = tree
    copy_id = lib.copy_cell(ids["mid"], "mid2")
    assert copy_id.number == 3 and lib.get_id_by_name("mid").number == ids["mid"].number
    copy = lib.get_cell(copy_id)
    assert copy.name == "mid2" and corners(copy.bbox(lib)) == corners(lib.get_cell(ids["mid"]).bbox(lib))
    with pytest.raises(ValueError):
        lib.copy_cell(ids["mid"], "leaf")
    assert lib.get_cell(CellId(4)) is None


def test_removing_a_placed_cell_needs_its_placements_removed_too(tree, tmp_path):
    lib, ids = tree
    with pytest.raises(ValueError, match="cell 'mid' is placed by 'top': pass remove_placements=True"):
        lib.remove_cell(ids["mid"])
    assert lib.get_cell(ids["mid"]) is not None
    lib.remove_cell(ids["mid"], remove_placements=True)
    assert lib.get_cell(ids["mid"]) is None and lib.get_id_by_name("mid") is None
    top = lib.get_cell(ids["top"])
    assert top.get_instances() == [] or len(top.get_instances()) == 0
    assert top.count_shapes_on_layer(L2) == 1
    assert corners(top.bbox(lib)) == (-1, -1, 1, 1)
    # What is left writes: no placement of a missing cell.
    assert written_names(lib, tmp_path) == ["leaf", "top"]
    lib.remove_cell(ids["leaf"])  # placed by nobody now
    with pytest.raises(KeyError):
        lib.remove_cell(ids["leaf"])


def test_removing_a_cell_leads_its_name_to_another_of_that_name():
    lib = Library("lib")
    first = lib.add_cell(Cell("a"))
    second = lib.add_cell(Cell("a"))  # add_cell alone may store two of one name
    assert lib.get_id_by_name("a").number == second.number
    lib.remove_cell(second)
    assert lib.get_id_by_name("a").number == first.number
    lib.remove_cell(first)
    assert lib.get_id_by_name("a") is None


def test_a_replaced_cell_may_close_a_cycle_and_queries_still_end(tree):
    lib, ids = tree
    loop = Cell("leaf")
    loop.add_shape(L1, rect(0, 0, 1, 1))
    loop.add_instance(Instance("back", ids["top"], 0, 0, Orientation.R0), lib)
    lib.replace_cell(ids["leaf"], loop)
    top = lib.get_cell(ids["top"])
    assert top.bbox(lib) is not None
    flat = top.flatten(lib)
    assert flat.count_shapes_on_layer(L1) == 2  # the leaf's once per mid, the way back to top cut
    assert len(list(top.placed_shapes(lib))) == 3


# ---------------------------------------------------------------- boxes

PATH_BOXES = [
    # points, width, end style, box (as KLayout gives it)
    ("butt, straight", [(0, 0), (100, 0)], 10, EndStyle.Butt, (0, -5, 100, 5)),
    ("butt, right-angle bend", [(0, 0), (100, 0), (100, 100)], 10, EndStyle.Butt, (0, -5, 105, 100)),
    ("butt, 45 degree bend", [(0, 0), (100, 0), (200, 100)], 10, EndStyle.Butt, (0, -5, 204, 104)),
    ("butt, odd width rounds away from zero", [(0, 0), (100, 0)], 11, EndStyle.Butt, (0, -6, 100, 6)),
    ("butt, diagonal", [(0, 0), (100, 100)], 10, EndStyle.Butt, (-4, -4, 104, 104)),
    ("square ends", [(0, 0), (100, 0)], 10, EndStyle.Square, (-5, -5, 105, 5)),
    ("round ends", [(0, 0), (100, 0)], 10, EndStyle.Round, (-5, -5, 105, 5)),
    ("one point", [(7, 7)], 10, EndStyle.Butt, (7, 2, 7, 12)),
    ("turning back", [(0, 0), (100, 0), (0, 0)], 10, EndStyle.Butt, (0, -5, 105, 5)),
]


@pytest.mark.parametrize("points, width, end, box", [pytest.param(*r[1:], id=r[0]) for r in PATH_BOXES])
def test_a_path_is_measured_by_its_outline(points, width, end, box):
    shape = Shape.path([Vertex(*p) for p in points], width, end)
    assert corners(shape.bbox()) == box
    cell = Cell("c")
    cell.add_shape(L1, shape)
    assert corners(cell.bbox(Library("l"))) == box


def test_boxes_through_the_hierarchy(tree):
    lib, ids = tree
    top = lib.get_cell(ids["top"])
    # leaf at (100, 0) R90 covers x 95..100, y 0..10; its text (3, 4) lands
    # at (96, 3). m1 mirrors it about y = 0 and moves it up by 1000.
    assert corners(top.bbox(lib, L1)) == (95, 0, 100, 1000)
    assert corners(top.bbox(lib, L2)) == (-1, -1, 96, 997)
    assert corners(top.bbox(lib)) == (-1, -1, 100, 1000)
    assert [(l.layer, corners(b)) for l, b in top.layer_bboxes(lib)] == [
        (1, (95, 0, 100, 1000)), (2, (-1, -1, 96, 997))]
    assert top.bbox(lib, LayerId(9)) is None
    assert Cell("empty").bbox(lib) is None


def test_an_array_is_measured_by_all_its_copies():
    lib = Library("lib")
    leaf = Cell("leaf")
    leaf.add_shape(L1, rect(0, 0, 10, 10))
    leaf_id = lib.add_cell(leaf)
    top = Cell("top")
    top.add_instance(Instance("a", leaf_id, 0, 0, Orientation.R0, columns=3, rows=2, column_step=Vertex(20, 0),
                              row_step=Vertex(0, -30)), lib)
    assert corners(top.bbox(lib)) == (0, -30, 50, 10)
    assert top.flatten(lib).count_shapes_on_layer(L1) == 6


def test_a_placement_at_an_angle_takes_the_box_of_the_placed_box():
    lib = Library("lib")
    leaf = Cell("leaf")
    leaf.add_shape(L1, Shape.polygon([Vertex(0, 0), Vertex(100, 0), Vertex(0, 100)]))
    leaf_id = lib.add_cell(leaf)
    top = Cell("top")
    top.add_instance(Instance("a", leaf_id, 0, 0, Orientation.R0, angle=45), lib)
    # The placed box's corner (100, 100) turns to (0, 141); the triangle
    # itself reaches only y = 71 and x = -71.
    assert corners(top.bbox(lib)) == (-71, 0, 71, 141)
    # Mirrored, magnified 2.5 and turned 30 degrees: KLayout's box too.
    mirrored = Cell("mirrored")
    mirrored.add_instance(Instance("b", leaf_id, 7, 3, Orientation.MX, magnification=2.5, angle=30), lib)
    assert corners(mirrored.bbox(lib)) == (7, -214, 349, 128)
    flat = top.flatten(lib)
    assert corners(flat.bbox(lib)) == (-71, 0, 71, 71)


# ---------------------------------------------------------------- flattening

def test_flatten_places_every_shape_and_keeps_what_they_carry(tree):
    lib, ids = tree
    top = lib.get_cell(ids["top"])
    flat = top.flatten(lib)
    assert flat.name == "top" and flat.get_instances() == []
    placed = sorted(vertices(s) for s in flat.get_shapes_on_layer(L1))
    assert placed == [[(95, 0), (100, 10)], [(95, 990), (100, 1000)]]
    assert [flat.get_shape_properties(L1, i) for i in range(2)] == [[(1, "p")]] * 2
    texts = sorted((t.x, t.y, t.angle, t.mirrored) for t in flat.get_texts_on_layer(L2))
    # R90 turns the text by 90 degrees; under MX the mirror flips it and the
    # turn runs the other way.
    assert texts == [(96, 3, 90.0, False), (96, 997, 270.0, True)]
    assert flat.count_shapes_on_layer(L2) == 1
    only = top.flatten(lib, L1)
    assert only.get_layers()[0].layer == 1 and len(only.get_layers()) == 1
    assert corners(flat.bbox(lib)) == corners(top.bbox(lib))


def test_the_walk_gives_what_flatten_gives_with_placements_and_paths(tree):
    lib, ids = tree
    top = lib.get_cell(ids["top"])
    walked = list(top.placed_shapes(lib, L1))
    assert len(walked) == 2
    flat = sorted(vertices(s) for s in top.flatten(lib, L1).get_shapes_on_layer(L1))
    assert sorted(vertices(s) for _, s, _, _ in walked) == flat
    layer, shape, placement, path = walked[1]
    assert layer.layer == 1 and placement == (100.0, 1000.0, True, 1.0, 270.0)
    assert [p.number for p in path] == [ids["top"].number, ids["mid"].number, ids["leaf"].number]
    assert [p for p in walked[0][3]][0] is not None
    # The walk holds its own copy of the library.
    walk = top.placed_shapes(lib)
    lib.remove_cell(ids["mid"], remove_placements=True)
    assert len(list(walk)) == 3
    assert iter(walk) is walk and list(walk) == []
    detached = Cell("d")
    detached.add_shape(L1, rect(0, 0, 1, 1))
    assert [p for *_, p in detached.placed_shapes(lib)] == [[None]]


def test_a_magnified_turned_placement_flattens_rectangles_into_polygons():
    lib = Library("lib")
    leaf = Cell("leaf")
    leaf.add_shape(L1, rect(0, 0, 10, 0 + 10))
    leaf.add_shape(L1, Shape.path([Vertex(0, 0), Vertex(10, 0)], 2, EndStyle.Square))
    leaf_id = lib.add_cell(leaf)
    top = Cell("top")
    top.add_instance(Instance("a", leaf_id, 5, 5, Orientation.R0, magnification=2.0, angle=90), lib)
    top.add_instance(Instance("b", leaf_id, 0, 0, Orientation.R0, angle=30), lib)
    shapes = top.flatten(lib).get_shapes_on_layer(L1)
    assert vertices(shapes[0]) == [(-15, 5), (5, 25)]
    assert shapes[1].get_path().width == 4 and vertices(shapes[1]) == [(5, 5), (5, 25)]
    turned = shapes[2].get_polygon()
    assert [(v.x, v.y) for v in turned.vertices] == [(0, 0), (9, 5), (4, 14), (-5, 9)]


# ---------------------------------------------------------------- shapes

@pytest.mark.parametrize("radius, tolerance", [(1000, 1.0), (50000, 5.0), (10, 20.0)])
def test_a_circle_stays_within_its_tolerance(radius, tolerance):
    points = vertices(Shape.circle(Vertex(100, -100), radius, tolerance=tolerance))
    assert len(points) >= 4
    for x, y in points:
        assert abs(math.hypot(x - 100, y + 100) - radius) <= 0.71  # corners rounded to the grid
    # The sagitta of each chord: how far its middle falls inside the circle.
    step = 2 * math.pi / len(points)
    assert radius * (1 - math.cos(step / 2)) <= tolerance + 1e-9 or len(points) == 4


def test_rings_and_arcs():
    ring = Shape.ring(Vertex(0, 0), 500, 1000, tolerance=0.5)
    assert abs(ring.area() - math.pi * (1000 ** 2 - 500 ** 2)) < 0.002 * ring.area()
    assert corners(ring.bbox()) == (-1000, -1000, 1000, 1000)
    quarter = Shape.arc(Vertex(0, 0), 0, 1000, 0, 90)
    assert corners(quarter.bbox()) == (0, 0, 1000, 1000)
    # Chords fall inside the arc by at most the tolerance (1 by default).
    assert 0 < math.pi * 1000 ** 2 / 4 - quarter.area() < 1.0 * 1000 * math.pi / 2
    band = Shape.arc(Vertex(0, 0), 900, 1000, -90, 90)
    assert corners(band.bbox()) == (0, -1000, 1000, 1000)
    for bad in [lambda: Shape.circle(Vertex(0, 0), 0), lambda: Shape.ring(Vertex(0, 0), 10, 5),
                lambda: Shape.circle(Vertex(0, 0), 10, tolerance=0), lambda: Shape.arc(Vertex(0, 0), 0, 9, 10, 10),
                lambda: Shape.circle(Vertex(0, 0), 1e9, tolerance=1e-6)]:
        with pytest.raises(ValueError):
            bad()


TRANSFORMS = [
    ("moved", lambda s: s.moved(5, -5), [(5, -5), (15, 0)]),
    ("R90 about the origin", lambda s: s.transformed(Orientation.R90), [(-5, 0), (0, 10)]),
    ("MX then moved", lambda s: s.transformed(Orientation.MX, 0, 100), [(0, 95), (10, 100)]),
    ("magnified", lambda s: s.transformed(Orientation.R0, magnification=3), [(0, 0), (30, 15)]),
    ("magnified R180", lambda s: s.transformed(Orientation.R180, 1, 1, magnification=0.5), [(-4, -2), (1, 1)]),
]


@pytest.mark.parametrize("transform, want", [pytest.param(*r[1:], id=r[0]) for r in TRANSFORMS])
def test_transformed_shapes_are_new_shapes(transform, want):
    original = rect(0, 0, 10, 5)
    assert vertices(transform(original)) == want
    assert vertices(original) == [(0, 0), (10, 5)]


def test_areas():
    assert rect(10, 5, 0, 0).area() == 50
    assert Shape.polygon([Vertex(0, 0), Vertex(0, 4), Vertex(3, 0)]).area() == 6  # clockwise counts the same
    assert Shape.path([Vertex(0, 0), Vertex(100, 0), Vertex(100, 100)], 10, EndStyle.Butt).area() == 2000
    assert Shape.polygon([]).area() == 0 and Shape.polygon([]).bbox() is None


def test_hierarchy_boxes_equal_the_boxes_of_the_flattened_shapes():
    """Seeded random hierarchies by the eight orientations, with arrays: the
    box worked out cell by cell equals the box of every placed shape and text
    (two independent ways through the hierarchy)."""
    import random
    rng = random.Random(32)
    orientations = [Orientation.R0, Orientation.R90, Orientation.R180, Orientation.R270, Orientation.MX,
                    Orientation.MX90, Orientation.MX180, Orientation.MX270]
    for _ in range(30):
        lib = Library("r")
        ids = []
        for level in range(5):
            cell = Cell(f"c{level}")
            for _ in range(rng.randrange(3)):
                x, y = rng.randrange(-500, 500), rng.randrange(-500, 500)
                layer = LayerId(rng.randrange(1, 3))
                kind = rng.randrange(3)
                if kind == 0:
                    cell.add_shape(layer, rect(x, y, x + rng.randrange(1, 100), y + rng.randrange(1, 100)))
                elif kind == 1:
                    points = [Vertex(x, y), Vertex(x + rng.randrange(-200, 200), y),
                              Vertex(x + rng.randrange(-200, 200), y + rng.randrange(-200, 200))]
                    # Even widths: an odd one puts outline corners on halves,
                    # which round away from zero differently once the path
                    # is moved (KLayout's boxes, which these follow, round in
                    # the placed cell's coordinates, its flattening in the
                    # top's).
                    cell.add_shape(layer, Shape.path(points, 2 * rng.randrange(1, 15), rng.choice(
                        [EndStyle.Butt, EndStyle.Square])))
                else:
                    cell.add_text(layer, _core.Text("t", x, y))
            for _ in range(rng.randrange(3) if ids else 0):
                child = rng.choice(ids)
                extra = {}
                if rng.random() < 0.3:
                    extra = dict(columns=rng.randrange(1, 4), rows=rng.randrange(1, 4),
                                 column_step=Vertex(rng.randrange(-300, 300), rng.randrange(-300, 300)),
                                 row_step=Vertex(rng.randrange(-300, 300), rng.randrange(-300, 300)))
                cell.add_instance(Instance("i", child, rng.randrange(-1000, 1000), rng.randrange(-1000, 1000),
                                           rng.choice(orientations), **extra), lib)
            ids.append(lib.add_cell(cell))
        top = lib.get_cell(ids[-1])
        flat = top.flatten(lib)
        xs, ys = [], []
        for layer in flat.get_layers():
            for s in flat.get_shapes_on_layer(layer):
                (x0, y0, x1, y1) = corners(s.bbox())
                xs += [x0, x1]
                ys += [y0, y1]
            for t in flat.get_texts_on_layer(layer):
                xs.append(t.x)
                ys.append(t.y)
        want = (min(xs), min(ys), max(xs), max(ys)) if xs else None
        assert corners(top.bbox(lib)) == want
