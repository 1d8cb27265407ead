import importlib
import sys

import pytest

import _core
from conftest import PUBLISHED_ORDER

CLASSES = [getattr(_core, n) for n in PUBLISHED_ORDER if isinstance(getattr(_core, n, None), type)]


def test_all_lists_the_published_names_in_order():
    assert _core.__all__ == PUBLISHED_ORDER
    assert all(getattr(_core, n) is not None for n in _core.__all__)


def test_second_initialisation_reuses_the_types():
    first = sys.modules.pop("_core")
    try:
        again = importlib.import_module("_core")
        assert again.__all__ == first.__all__
        for name in first.__all__:
            assert getattr(again, name) is getattr(first, name)
    finally:
        sys.modules["_core"] = first


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_classes_cannot_be_subclassed(cls):
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_class_names_are_bare(cls):
    assert cls.__name__ in PUBLISHED_ORDER
    assert cls.__qualname__ == cls.__name__


def test_instances_take_no_new_attributes():
    v = _core.Vertex(0, 0)
    with pytest.raises(AttributeError):
        v.z = 1
    with pytest.raises(AttributeError):
        _core.Orientation.R0.name = "x"
    assert not hasattr(v, "z")


def test_read_only_properties_refuse_assignment_and_deletion():
    v = _core.Vertex(3, 4)
    with pytest.raises(AttributeError):
        v.x = 1
    with pytest.raises(AttributeError):
        del v.y
    assert (v.x, v.y) == (3, 4)


def test_doc_strings_carry_text_signatures():
    assert _core.Vertex.__doc__ == "Represents a 2D point with integer coordinates."
    assert _core.Vertex.__text_signature__ == "(x, y)"
    assert _core.Orientation.__doc__ is None
