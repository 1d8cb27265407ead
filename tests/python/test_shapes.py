import platform

import pytest

from _core import EndStyle, Orientation, Path, Polygon, Rectangle, Shape, Vertex

WARNING = "triangulation failed: no ear found. polygon might be self-intersecting.\n"


def coords(vertices):
    return [(v.x, v.y) for v in vertices]


def test_rectangle_shape():
    s = Shape.rectangle(Vertex(0, 0), Vertex(10, 5))
    assert (s.is_rectangle(), s.is_polygon(), s.is_path()) == (True, False, False)
    assert s.get_polygon() is None and s.get_path() is None
    r = s.get_rectangle()
    assert type(r) is Rectangle
    assert (r.lower_left.x, r.lower_left.y, r.upper_right.x, r.upper_right.y) == (0, 0, 10, 5)


def test_rectangle_corners_are_not_reordered():
    r = Shape.rectangle(p2=Vertex(0, 0), p1=Vertex(10, 5)).get_rectangle()
    assert (r.lower_left.x, r.upper_right.x) == (10, 0)


def test_polygon_shape_keeps_vertices_in_order():
    s = Shape.polygon([Vertex(0, 0), Vertex(4, 0), Vertex(0, 3)])
    assert (s.is_rectangle(), s.is_polygon(), s.is_path()) == (False, True, False)
    assert s.get_rectangle() is None and s.get_path() is None
    p = s.get_polygon()
    assert type(p) is Polygon
    assert coords(p.vertices) == [(0, 0), (4, 0), (0, 3)]
    assert all(type(v) is Vertex for v in p.vertices)


@pytest.mark.parametrize(
    "points",
    [[], (), (Vertex(0, 0), Vertex(1, 1), Vertex(2, 0)), [Vertex(5, 5)] * 7],
    ids=["empty list", "empty tuple", "tuple", "repeated object"],
)
def test_polygon_accepts_any_sequence(points):
    assert coords(Shape.polygon(points).get_polygon().vertices) == coords(points)


class Points:
    """A sequence that is neither a list nor a tuple."""

    def __init__(self, items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]


def test_polygon_accepts_a_custom_sequence():
    points = Points([Vertex(1, 2), Vertex(3, 4)])
    assert coords(Shape.polygon(points).get_polygon().vertices) == [(1, 2), (3, 4)]


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: Shape.polygon(5), "argument 'points': 'int' object cannot be converted to 'Sequence'"),
        (lambda: Shape.polygon([Vertex(0, 0), (1, 1)]),
         "argument 'points': 'tuple' object cannot be converted to 'Vertex'"),
        (lambda: Shape.polygon(iter([Vertex(0, 0)])), None),
        (lambda: Shape.polygon("abc"), None),
        (lambda: Shape.rectangle(Vertex(0, 0), (1, 1)), "argument 'p2': 'tuple' object cannot be converted to 'Vertex'"),
        (lambda: Shape.rectangle(Orientation.R0, Vertex(1, 1)),
         "argument 'p1': 'Orientation' object cannot be converted to 'Vertex'"),
        (lambda: Shape.rectangle(Vertex(0, 0)), "Shape.rectangle() missing 1 required positional argument: 'p2'"),
        (lambda: Shape.rectangle(), "Shape.rectangle() missing 2 required positional arguments: 'p1' and 'p2'"),
        (lambda: Shape.rectangle(Vertex(0, 0), Vertex(1, 1), Vertex(2, 2)),
         "Shape.rectangle() takes 2 positional arguments but 3 were given"),
        (lambda: Shape.rectangle(Vertex(0, 0), p1=Vertex(1, 1)),
         "Shape.rectangle() got multiple values for argument 'p1'"),
        (lambda: Shape.polygon(points=[], extra=1), "Shape.polygon() got an unexpected keyword argument 'extra'"),
        (lambda: Shape.polygon(), "Shape.polygon() missing 1 required positional argument: 'points'"),
    ],
)
def test_shape_constructor_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    if message is not None:
        assert str(info.value) == message
    else:
        assert str(info.value).startswith("argument 'points': ")


def test_methods_without_parameters_refuse_arguments():
    s = Shape.rectangle(Vertex(0, 0), Vertex(1, 1))
    with pytest.raises(TypeError):
        s.is_rectangle(1)
    with pytest.raises(TypeError):
        s.get_polygon(x=1)


@pytest.mark.parametrize("cls", [Shape, Rectangle, Polygon, Path, EndStyle])
def test_no_constructor(cls):
    with pytest.raises(TypeError) as info:
        cls()
    assert str(info.value) == f"No constructor defined for {cls.__name__}"


def test_every_read_is_a_new_copy():
    s = Shape.rectangle(Vertex(0, 0), Vertex(10, 5))
    assert s.get_rectangle() is not s.get_rectangle()
    r = s.get_rectangle()
    assert r.lower_left is not r.lower_left
    p = Shape.polygon([Vertex(1, 1)]).get_polygon()
    assert p.vertices is not p.vertices and p.vertices[0] is not p.vertices[0]


def test_shape_copies_its_inputs():
    points = [Vertex(0, 0), Vertex(4, 0), Vertex(0, 3)]
    s = Shape.polygon(points)
    points.append(Vertex(9, 9))
    points[0] = Vertex(7, 7)
    assert coords(s.get_polygon().vertices) == [(0, 0), (4, 0), (0, 3)]


def test_text_signatures():
    assert Shape.rectangle.__text_signature__ == "(p1, p2)"
    assert Shape.polygon.__text_signature__ == "(points)"
    assert Shape.__doc__ is None


@pytest.mark.skipif(platform.python_implementation() == "PyPy",
                    reason="PyPy's method descriptors do not expose text signatures")
def test_method_text_signatures():
    assert Shape.is_rectangle.__text_signature__ == "($self)"
    assert Shape.get_path.__text_signature__ == "($self)"


def test_endstyle_members():
    assert [k for k in vars(EndStyle) if k in ("Butt", "Round", "Square")] == ["Butt", "Round", "Square"]
    assert [int(EndStyle.Butt), int(EndStyle.Round), int(EndStyle.Square)] == [0, 1, 2]
    assert repr(EndStyle.Round) == "EndStyle.Round"
    assert EndStyle.Square == 2 and EndStyle.Butt != EndStyle.Round
    # Members of different enumerations never compare equal, even with equal codes.
    assert (Orientation.R0 == EndStyle.Butt) is False
    assert (Orientation.R0 != EndStyle.Butt) is True


# A concave outline whose only convex corner is blocked by a vertex on its
# triangle's edge: the ear search gives up at once.
NO_EAR = [(0, 2), (1, 2), (3, 1), (3, 3), (3, 2)]


@pytest.mark.parametrize(
    "points, warnings",
    [
        (NO_EAR, 1),
        ([(0, 0), (2, 0), (2, 1), (1, 1), (1, 2), (0, 2)], 0),  # L shape: triangulates
        ([(0, 0), (2, 2), (2, 0), (0, 2)], 0),  # crossed quadrilateral still has ears
        ([(0, 0), (1, 0), (2, 0), (3, 0)], 0),  # collinear: convex, never triangulated
    ],
)
def test_triangulation_warning_on_standard_error(capfd, points, warnings):
    s = Shape.polygon([Vertex(x, y) for x, y in points])
    out, err = capfd.readouterr()
    assert err == WARNING * warnings
    assert out == ""
    assert coords(s.get_polygon().vertices) == points
