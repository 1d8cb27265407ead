"""Shapes from flat coordinates: lists, tuples and integer buffers give the
shapes the Vertex calls give, and every malformed input is refused before
anything changes."""
from array import array

import pytest

from _core import Cell, EndStyle, LayerId, Shape, Vertex

POINTS = [(0, 0), (40, 0), (40, 30), (20, 10), (0, 30)]  # concave
FLAT = [c for p in POINTS for c in p]


def vertices(vs):
    return [(v.x, v.y) for v in vs]


@pytest.mark.parametrize("xy", [FLAT, tuple(FLAT), array("i", FLAT), array("q", FLAT), array("l", FLAT),
                                memoryview(array("i", FLAT))], ids=["list", "tuple", "i", "q", "l", "memoryview"])
def test_every_form_gives_the_shapes_the_vertex_calls_give(xy):
    polygon = Shape.polygon_from_coordinates(xy).get_polygon()
    want = Shape.polygon([Vertex(x, y) for x, y in POINTS]).get_polygon()
    assert vertices(polygon.vertices) == vertices(want.vertices) == POINTS
    path = Shape.path_from_coordinates(xy, 7, EndStyle.Round).get_path()
    assert (vertices(path.vertices), path.width, int(path.endstyle)) == (POINTS, 7, 1)


def test_limits_and_no_points():
    extremes = [-2**31, 2**31 - 1, 2**31 - 1, -2**31]
    assert vertices(Shape.polygon_from_coordinates(array("q", extremes)).get_polygon().vertices) == \
        [(-2**31, 2**31 - 1), (2**31 - 1, -2**31)]
    assert Shape.polygon_from_coordinates([]).get_polygon().vertices == []
    assert Shape.polygon_from_coordinates(array("i")).get_polygon().vertices == []


@pytest.mark.parametrize("xy, error, message", [
    ([0, 0, 1], ValueError, "x, y pairs, but 3 were given"),
    (array("i", [0, 0, 1]), ValueError, "x, y pairs, but 3 were given"),
    ([0, 2**31], OverflowError, "out of range integral type conversion attempted"),
    ([-2**31 - 1, 0], OverflowError, "out of range integral type conversion attempted"),
    (array("q", [0, 2**40]), OverflowError, "out of range integral type conversion attempted"),
    ([0, 1.5], TypeError, "argument 'xy': "),
    ([Vertex(0, 0), Vertex(1, 1)], TypeError, "argument 'xy': "),
    (array("d", [0.0, 1.0]), TypeError, "argument 'xy': a buffer of coordinates holds 32- or 64-bit"),
    (array("h", [0, 1]), TypeError, "argument 'xy': a buffer of coordinates holds 32- or 64-bit"),
    (b"\0" * 8, TypeError, "argument 'xy': 'bytes' object holds bytes, not coordinates"),
    ("0011", TypeError, "argument 'xy': "),
    (5, TypeError, "argument 'xy': 'int' object cannot be converted to 'Sequence'"),
])
def test_malformed_coordinates_are_refused(xy, error, message):
    with pytest.raises(error, match=message.replace("(", r"\(").replace(")", r"\)")):
        Shape.polygon_from_coordinates(xy)
    cell = Cell("c")
    with pytest.raises(error):
        cell.add_rectangles(LayerId(1), xy if not isinstance(xy, list) or len(xy) % 4 == 0 else xy)
    assert cell.get_layers() == []  # nothing added


def test_add_rectangles_adds_what_add_shape_adds():
    corners = [0, 0, 10, 5, 20, 20, 15, 25, -3, -3, 3, 3]  # the second one upper corner first
    by_flat, by_shape = Cell("a"), Cell("b")
    by_flat.add_rectangles(LayerId(2), array("i", corners))
    for i in range(0, len(corners), 4):
        by_shape.add_shape(LayerId(2), Shape.rectangle(Vertex(*corners[i:i + 2]), Vertex(*corners[i + 2:i + 4])))
    got = [(r.lower_left.x, r.lower_left.y, r.upper_right.x, r.upper_right.y)
           for r in (s.get_rectangle() for s in by_flat.get_shapes_on_layer(LayerId(2)))]
    want = [(r.lower_left.x, r.lower_left.y, r.upper_right.x, r.upper_right.y)
            for r in (s.get_rectangle() for s in by_shape.get_shapes_on_layer(LayerId(2)))]
    assert got == want == [tuple(corners[i:i + 4]) for i in range(0, len(corners), 4)]
    with pytest.raises(ValueError, match="four coordinates each, but 6 were given"):
        by_flat.add_rectangles(LayerId(2), [0, 0, 1, 1, 2, 2])
    assert by_flat.count_shapes_on_layer(LayerId(2)) == 3
