import pytest

from _core import Orientation, Vertex

I32_MAX = 2**31 - 1
I32_MIN = -(2**31)
OUT_OF_RANGE = "out of range integral type conversion attempted"


class Index:
    """An int-like object accepted through the index protocol."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class TypeErrorWithCause:
    def __index__(self):
        raise TypeError("no index here") from KeyError("root")


class ValueErrorIndex:
    def __index__(self):
        raise ValueError("broken index")


# ---------------------------------------------------------------- Vertex


def test_vertex_coordinates_round_trip_at_the_limits():
    v = Vertex(I32_MAX, I32_MIN)
    assert (v.x, v.y) == (I32_MAX, I32_MIN)
    assert Vertex(y=2, x=1).x == 1
    assert Vertex(Index(-7), True).x == -7 and Vertex(0, True).y == 1


def test_vertex_reads_give_plain_ints():
    v = Vertex(5, -6)
    assert type(v.x) is int and type(v.y) is int


@pytest.mark.parametrize("x", [I32_MAX + 1, I32_MIN - 1, 2**63 - 1, -(2**63)])
def test_vertex_out_of_range(x):
    with pytest.raises(OverflowError, match=f"^{OUT_OF_RANGE}$"):
        Vertex(x, 0)
    with pytest.raises(OverflowError, match=f"^{OUT_OF_RANGE}$"):
        Vertex(0, Index(x))


def test_vertex_beyond_64_bits_is_the_interpreters_overflow():
    with pytest.raises(OverflowError) as info:
        Vertex(2**64, 0)
    assert str(info.value) != OUT_OF_RANGE


@pytest.mark.parametrize(
    "args, message",
    [
        ((1.5, 0), "argument 'x': 'float' object cannot be interpreted as an integer"),
        ((0, "1"), "argument 'y': 'str' object cannot be interpreted as an integer"),
        ((0, None), "argument 'y': 'NoneType' object cannot be interpreted as an integer"),
    ],
)
def test_vertex_wrong_types_name_the_argument(args, message):
    with pytest.raises(TypeError) as info:
        Vertex(*args)
    assert str(info.value) == message


def test_renamed_type_error_keeps_its_cause():
    with pytest.raises(TypeError) as info:
        Vertex(TypeErrorWithCause(), 0)
    assert str(info.value) == "argument 'x': no index here"
    assert isinstance(info.value.__cause__, KeyError)


def test_other_conversion_errors_pass_unchanged():
    with pytest.raises(ValueError, match="^broken index$"):
        Vertex(0, ValueErrorIndex())


def test_first_failing_argument_is_reported():
    with pytest.raises(TypeError, match="^argument 'x': "):
        Vertex(1.5, 2**40)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: Vertex(1), "Vertex.__new__() missing 1 required positional argument: 'y'"),
        (lambda: Vertex(), "Vertex.__new__() missing 2 required positional arguments: 'x' and 'y'"),
        (lambda: Vertex(y=1), "Vertex.__new__() missing 1 required positional argument: 'x'"),
        (lambda: Vertex(1, 2, 3), "Vertex.__new__() takes 2 positional arguments but 3 were given"),
        (lambda: Vertex(1, 2, 3, 4), "Vertex.__new__() takes 2 positional arguments but 4 were given"),
        (lambda: Vertex(1, 2, x=3), "Vertex.__new__() got multiple values for argument 'x'"),
        (lambda: Vertex(1, y=2, z=3), "Vertex.__new__() got an unexpected keyword argument 'z'"),
        (lambda: Vertex(1, **{"y": 2, "w": 0}), "Vertex.__new__() got an unexpected keyword argument 'w'"),
    ],
)
def test_argument_parsing_messages(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: Vertex.__new__(), "Vertex.__new__(): not enough arguments"),
        (lambda: Vertex.__new__(x=1, y=2), "Vertex.__new__(): not enough arguments"),
        (lambda: Vertex.__new__(5, 1, 2), "Vertex.__new__(X): X is not a type object (int)"),
        (lambda: Vertex.__new__(int, 1, 2), "Vertex.__new__(int): int is not a subtype of Vertex"),
        (lambda: Vertex.__new__(Orientation, 1, 2),
         "Vertex.__new__(Orientation): Orientation is not a subtype of Vertex"),
    ],
)
def test_new_takes_its_own_class_first(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    assert Vertex.__new__(Vertex, 1, y=2).y == 2


def test_keywords_built_at_run_time_are_matched_by_content():
    name = "".join(["x"])  # not the interned parameter name object
    assert Vertex(**{name: 4, "y": 5}).x == 4


def test_vertex_has_identity_equality_only():
    a, b = Vertex(1, 2), Vertex(1, 2)
    assert a != b and not (a == b)
    assert a == a


# ---------------------------------------------------------------- Orientation

NAMES = ["R0", "R90", "R180", "R270", "MX", "MX90", "MX180", "MX270"]


def test_orientation_members_in_order_with_codes_and_reprs():
    members = [k for k in vars(Orientation) if k in NAMES]
    assert members == NAMES
    for code, name in enumerate(NAMES):
        member = getattr(Orientation, name)
        assert type(member) is Orientation
        assert int(member) == code
        assert repr(member) == str(member) == f"Orientation.{name}"
        assert member is getattr(Orientation, name)


def test_orientation_has_no_constructor():
    with pytest.raises(TypeError) as info:
        Orientation()
    assert str(info.value) == "No constructor defined for Orientation"


@pytest.mark.parametrize(
    "expr, expected",
    [
        (lambda: Orientation.R90 == 1, True),
        (lambda: 1 == Orientation.R90, True),
        (lambda: Orientation.R90 == True, True),  # noqa: E712
        (lambda: Orientation.R90 == Index(1), True),
        (lambda: Orientation.R90 != 1, False),
        (lambda: Orientation.R90 == 2, False),
        (lambda: Orientation.R90 == Orientation.R90, True),
        (lambda: Orientation.R90 != Orientation.R90, False),
        (lambda: Orientation.R90 == Orientation.R180, False),
        (lambda: Orientation.R90 == 1.0, False),
        (lambda: Orientation.R0 == Vertex(0, 0), False),
        (lambda: Orientation.R0 != "R0", True),
        (lambda: Orientation.R0 == 2**70, False),
    ],
)
def test_orientation_equality(expr, expected):
    assert expr() is expected


class InterruptedIndex:
    def __index__(self):
        raise KeyboardInterrupt


@pytest.mark.parametrize("other, error", [
    (InterruptedIndex(), KeyboardInterrupt),
    (ValueErrorIndex(), ValueError),
])
def test_orientation_equality_lets_other_errors_of_the_conversion_through(other, error):
    # Not being an integer of the right range only means "not equal"; any
    # other failure of the conversion is the caller's to see.
    with pytest.raises(error):
        Orientation.R0 == other  # noqa: B015
    with pytest.raises(error):
        Orientation.R0 != other  # noqa: B015


def test_orientation_equality_with_an_index_that_refuses():
    assert (Orientation.R0 == TypeErrorWithCause()) is False


@pytest.mark.parametrize("op", ["<", "<=", ">", ">="])
@pytest.mark.parametrize("other", ["Orientation.R90", "1"])
def test_orientation_has_no_ordering(op, other):
    with pytest.raises(TypeError):
        eval(f"Orientation.R0 {op} {other}")
