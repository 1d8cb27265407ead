"""Hostile uses of the module: instances that never ran their constructor,
instances moved to another class, arguments whose conversion calls back into
the objects in use, threads sharing objects, and subinterpreters. Each must end
in a clear Python exception or a consistent result, never in a crash.

The rows that used to crash the interpreter run in child interpreters (see
`run_rows`), so that a regression fails its own row instead of the session.
Run as a script, this file is that child.
"""
import functools
import gc
import json
import os
import re
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import _core
from _core import (Cell, CellId, Design, EndStyle, FillStyle, Instance, LayerId, LayerStyle, Library,
                   Orientation, Shape, Technology, Vertex, launch_viewer, write_gds_file)

PYPY = sys.implementation.name == "pypy"
CLASS_NAMES = [n for n in _core.__all__ if isinstance(getattr(_core, n), type)]
NOT_INITIALIZED = "{} object is not initialized"

pypy_only = pytest.mark.skipif(not PYPY, reason="CPython refuses to make or move these instances itself")
cpython_only = pytest.mark.skipif(PYPY, reason="a CPython-only facility")


def rect():
    return Shape.rectangle(Vertex(0, 0), Vertex(2, 3))


def layer_style(fill=FillStyle.Solid):
    return LayerStyle(10, 20, 30, True, fill, "metal1")


def add_placed_instance(cell):
    library = Library("lib")
    cell.add_instance(Instance("i", library.add_cell(Cell("leaf")), 0, 0, Orientation.R0), library)


# A constructed instance of each class that Python code can obtain (no call
# hands out a Path without reading a file).
SAMPLES = {
    "Vertex": lambda: Vertex(1, 2),
    "LayerId": lambda: LayerId(1),
    "CellId": lambda: CellId(0),
    "Orientation": lambda: Orientation.R90,
    "EndStyle": lambda: EndStyle.Round,
    "FillStyle": lambda: FillStyle.Diagonal,
    "LayerStyle": layer_style,
    "Technology": Technology,
    "Library": lambda: Library("lib"),
    "Cell": lambda: Cell("top"),
    "Rectangle": lambda: rect().get_rectangle(),
    "Polygon": lambda: Shape.polygon([Vertex(0, 0), Vertex(4, 0), Vertex(0, 4)]).get_polygon(),
    "Shape": rect,
    "Instance": lambda: Instance("i", CellId(0), 0, 0, Orientation.R0),
    "Design": lambda: Design(Technology(), Library("lib")),
}


def first_member(cls):
    return next(v for v in vars(cls).values() if type(v) is cls)


ENUM_USES = {
    "repr()": repr,
    "int()": int,
    "== 0": lambda e: e == 0,
    "member == it": lambda e: first_member(type(e)) == e,
}

# Every use of an instance as the receiver: each method and property of each
# class (the label starts with the member's name), and the enumeration slots.
USES = {
    "Vertex": {"x": lambda v: v.x, "y": lambda v: v.y},
    "LayerId": {"id": lambda l: l.id, "layer": lambda l: l.layer, "datatype": lambda l: l.datatype},
    "CellId": {"number": lambda c: c.number},
    "Orientation": ENUM_USES,
    "EndStyle": ENUM_USES,
    "FillStyle": ENUM_USES,
    "LayerStyle": {p: functools.partial(lambda p, s: getattr(s, p), p) for p in [
        "name", "r", "g", "b", "color", "frame_color", "visible", "fill", "stipple", "builtin_stipple",
        "transparent", "frame_width", "valid"]},
    "Technology": {
        "add_layer_def(layer_id, name, style)": lambda t: t.add_layer_def(LayerId(1), "m1", layer_style()),
        "load_layer_properties(path)": lambda t: t.load_layer_properties(os.devnull),
        "get_layer_defs()": lambda t: t.get_layer_defs(),
        "dbu_uu": lambda t: t.dbu_uu,
        "dbu_uu = 5": lambda t: setattr(t, "dbu_uu", 5),
    },
    "Library": {
        "add_cell(cell)": lambda l: l.add_cell(Cell("c")),
        "get_id_by_name(name)": lambda l: l.get_id_by_name("c"),
        "get_cells()": lambda l: l.get_cells(),
        "get_top_cells()": lambda l: l.get_top_cells(),
        "name": lambda l: l.name,
        "units": lambda l: l.units,
        "get_cell(cell_id)": lambda l: l.get_cell(l.add_cell(Cell("c"))),
        "get_cells_with_ids()": lambda l: l.get_cells_with_ids(),
        "replace_cell(cell_id, cell)": lambda l: l.replace_cell(l.add_cell(Cell("c")), Cell("d")),
        "rename_cell(cell_id, name)": lambda l: l.rename_cell(l.add_cell(Cell("c")), "e"),
        "copy_cell(cell_id, name)": lambda l: l.copy_cell(l.add_cell(Cell("c")), "f"),
        "remove_cell(cell_id)": lambda l: l.remove_cell(l.add_cell(Cell("c"))),
        "get_parent_ids(cell_id)": lambda l: l.get_parent_ids(CellId(0)),
    },
    "Cell": {
        "add_shape(layer_id, shape)": lambda c: c.add_shape(LayerId(1), rect()),
        "add_rectangles(layer_id, xy)": lambda c: c.add_rectangles(LayerId(1), [0, 0, 1, 1]),
        "add_instance(instance, library)": add_placed_instance,
        "get_layers()": lambda c: c.get_layers(),
        "get_shapes_on_layer(layer_id)": lambda c: c.get_shapes_on_layer(LayerId(1)),
        "count_shapes_on_layer(layer_id)": lambda c: c.count_shapes_on_layer(LayerId(1)),
        "get_instances()": lambda c: c.get_instances(),
        "get_shape_properties(layer_id, index)": lambda c: (c.add_shape(LayerId(1), rect()),
                                                            c.get_shape_properties(LayerId(1), 0)),
        "add_text(layer_id, text)": lambda c: c.add_text(LayerId(1), _core.Text("t", 0, 0)),
        "get_texts_on_layer(layer_id)": lambda c: c.get_texts_on_layer(LayerId(1)),
        "get_missing_references()": lambda c: c.get_missing_references(),
        "get_nodes()": lambda c: c.get_nodes(),
        "name": lambda c: c.name,
        "id": lambda c: c.id,
        "bbox(library)": lambda c: c.bbox(Library("lib")),
        "layer_bboxes(library)": lambda c: c.layer_bboxes(Library("lib")),
        "flatten(library)": lambda c: c.flatten(Library("lib")),
        "placed_shapes(library)": lambda c: list(c.placed_shapes(Library("lib"))),
    },
    "Rectangle": {"lower_left": lambda r: r.lower_left, "upper_right": lambda r: r.upper_right},
    "Polygon": {"vertices": lambda p: p.vertices},
    "Path": {"vertices": lambda p: p.vertices, "width": lambda p: p.width, "endstyle": lambda p: p.endstyle,
             "begin_extension": lambda p: p.begin_extension, "end_extension": lambda p: p.end_extension},
    "Shape": {
        **{f"{m}()": functools.partial(lambda m, s: getattr(s, m)(), m) for m in [
            "is_rectangle", "get_rectangle", "is_polygon", "get_polygon", "is_path", "get_path", "bbox", "area"]},
        "moved(dx, dy)": lambda s: s.moved(1, 2),
        "transformed(orientation)": lambda s: s.transformed(Orientation.R90),
    },
    "Instance": {
        "is_array()": lambda i: i.is_array(),
        **{p: functools.partial(lambda p, i: getattr(i, p), p) for p in [
            "name", "cell_id", "x", "y", "orientation", "columns", "rows", "column_step", "row_step",
            "magnification", "angle", "properties"]},
    },
    "Design": {},
}

# Every place that takes an instance of a class as an argument, with the
# parameter's name as messages show it.
ARGUMENTS = {
    "Vertex": {
        "Shape.rectangle": ("p1", lambda v: Shape.rectangle(v, Vertex(1, 1))),
        "Shape.polygon": ("points", lambda v: Shape.polygon([Vertex(0, 0), v, Vertex(1, 1)])),
    },
    "LayerId": {
        "Cell.add_shape": ("layer_id", lambda l: Cell("c").add_shape(l, rect())),
        "Cell.get_shapes_on_layer": ("layer_id", lambda l: Cell("c").get_shapes_on_layer(l)),
        "Technology.add_layer_def": ("layer_id", lambda l: Technology().add_layer_def(l, "m1", layer_style())),
    },
    "CellId": {"Instance": ("cell_id", lambda c: Instance("i", c, 0, 0, Orientation.R0))},
    "Orientation": {"Instance": ("orientation", lambda o: Instance("i", CellId(0), 0, 0, o))},
    "FillStyle": {"LayerStyle": ("fill", layer_style)},
    "LayerStyle": {"Technology.add_layer_def": ("style", lambda s: Technology().add_layer_def(LayerId(1), "m1", s))},
    "Technology": {"Design": ("tech", lambda t: Design(t, Library("lib")))},
    "Library": {
        "Design": ("lib", lambda l: Design(Technology(), l)),
        "Cell.add_instance": ("library", lambda l: Cell("c").add_instance(SAMPLES["Instance"](), l)),
    },
    "Cell": {"Library.add_cell": ("cell", lambda c: Library("lib").add_cell(c))},
    "Shape": {"Cell.add_shape": ("shape", lambda s: Cell("c").add_shape(LayerId(1), s))},
    "Instance": {"Cell.add_instance": ("instance", lambda i: Cell("c").add_instance(i, Library("lib")))},
    "Design": {
        "write_gds_file": ("design", lambda d: write_gds_file(d, os.devnull)),
        "launch_viewer": ("design", launch_viewer),
    },
}


def blank(name):
    """An instance the interpreter allocated without running the constructor."""
    return object.__new__(getattr(_core, name))


def moved(source, target):
    """A constructed `source` instance whose __class__ now claims `target`."""
    obj = SAMPLES[source]()
    object.__setattr__(obj, "__class__", getattr(_core, target))
    return obj


class Plain:
    pass


def plain_as(target, seen_by_c):
    """A plain Python object moved into a module class, after or before the C
    side first saw it (which fixes the size of its C-level twin on PyPy)."""
    obj = Plain()
    if seen_by_c:
        Orientation.R0 == obj  # noqa: B015
    object.__setattr__(obj, "__class__", getattr(_core, target))
    return obj


def source_for(target):
    return "Vertex" if target == "Cell" else "Cell"


# ---------------------------------------------------------------- child runs
# A row is a zero-argument call whose outcome is recorded as
# ["raised", type, message], ["returned"] or, seen from the parent,
# ["crashed", exit status].

def use_on(use, make, *args):
    return use(make(*args))


def pypy_rows():
    rows = {}
    for name in CLASS_NAMES:
        source = source_for(name)
        for label, use in USES[name].items():
            rows[f"blank {name}.{label}"] = functools.partial(use_on, use, blank, name)
            rows[f"moved {source} as {name}.{label}"] = functools.partial(use_on, use, moved, source, name)
            rows[f"plain as {name}.{label}"] = functools.partial(use_on, use, plain_as, name, False)
            rows[f"plain seen as {name}.{label}"] = functools.partial(use_on, use, plain_as, name, True)
        for where, (_, call) in ARGUMENTS.get(name, {}).items():
            rows[f"blank {name} to {where}"] = functools.partial(use_on, call, blank, name)
            rows[f"moved {source} as {name} to {where}"] = functools.partial(use_on, call, moved, source, name)
    return rows


def run_in_child(ids):
    """The child's side: runs the rows named on stdin, one JSON line each."""
    rows = pypy_rows()
    for row_id in ids:
        try:
            rows[row_id]()
            outcome = ["returned"]
        except Exception as e:  # noqa: BLE001 -- the row records what it raised
            outcome = ["raised", type(e).__name__, str(e)]
        gc.collect()  # deallocates what the row made, so a crash there is the row's too
        print(json.dumps([row_id, outcome]), flush=True)


def run_rows(ids):
    """Runs the rows in child interpreters, a new one after each crash, and
    returns {id: outcome}."""
    outcomes, pending = {}, list(ids)
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}  # no window, whatever is passed
    while pending:
        child = subprocess.run([sys.executable, __file__], input=json.dumps(pending), env=env,
                               capture_output=True, text=True, timeout=600)
        for line in child.stdout.splitlines():
            if line.startswith("["):
                row_id, outcome = json.loads(line)
                outcomes[row_id] = outcome
        pending = [i for i in pending if i not in outcomes]
        if pending and child.returncode != 0:
            outcomes[pending.pop(0)] = ["crashed", child.returncode, child.stderr[-300:]]
        elif pending:
            raise AssertionError(f"the child stopped early: {child.stderr[-500:]}")
    return outcomes


_outcomes = {}


def outcome_of(row_id):
    if not _outcomes:
        _outcomes.update(run_rows(list(pypy_rows())))
    return _outcomes[row_id]


def expect(row_id, message, kind="TypeError"):
    assert outcome_of(row_id) == ["raised", kind, message]


# ---------------------------------------------------------------- the tables

def test_uses_cover_every_method_and_property():
    for name in CLASS_NAMES:
        cls = getattr(_core, name)
        members = {k for k, v in vars(cls).items()
                   if not k.startswith("_") and type(v).__name__ in ("method_descriptor", "getset_descriptor")}
        covered = {re.split(r"[ (]", label)[0] for label in USES[name]}
        assert members <= covered, name
        if "__int__" in vars(cls):  # an enumeration: its slots are uses too
            assert USES[name] is ENUM_USES, name


RECEIVER_ROWS = [pytest.param(name, label, id=f"{name}.{label}") for name in CLASS_NAMES for label in USES[name]]


@pypy_only
@pytest.mark.parametrize("name, label", RECEIVER_ROWS)
def test_never_constructed_receiver(name, label):
    expect(f"blank {name}.{label}", NOT_INITIALIZED.format(name))


@pypy_only
@pytest.mark.parametrize("name, label", RECEIVER_ROWS)
def test_receiver_moved_from_another_module_class(name, label):
    expect(f"moved {source_for(name)} as {name}.{label}", NOT_INITIALIZED.format(name))


@pypy_only
@pytest.mark.parametrize("seen", ["plain", "plain seen"])
@pytest.mark.parametrize("name, label", RECEIVER_ROWS)
def test_receiver_moved_from_a_python_class(name, label, seen):
    expect(f"{seen} as {name}.{label}", NOT_INITIALIZED.format(name))


ARGUMENT_ROWS = [pytest.param(name, where, param, id=f"{name} to {where}")
                 for name in CLASS_NAMES for where, (param, _) in ARGUMENTS.get(name, {}).items()]


@pypy_only
@pytest.mark.parametrize("name, where, param", ARGUMENT_ROWS)
def test_never_constructed_argument(name, where, param):
    expect(f"blank {name} to {where}", f"argument '{param}': " + NOT_INITIALIZED.format(name))


@pypy_only
@pytest.mark.parametrize("name, where, param", ARGUMENT_ROWS)
def test_argument_moved_from_another_module_class(name, where, param):
    # The C side still sees the instance's first class, which is not `name`.
    source = source_for(name)
    expect(f"moved {source} as {name} to {where}",
           f"argument '{param}': '{source}' object cannot be converted to '{name}'")


@cpython_only
@pytest.mark.parametrize("name", CLASS_NAMES)
def test_cpython_refuses_to_make_or_move_instances(name):
    cls = getattr(_core, name)
    with pytest.raises(TypeError, match=re.escape(f"object.__new__({name}) is not safe, use {name}.__new__()")):
        object.__new__(cls)
    source = source_for(name)
    instance = SAMPLES[source]()
    with pytest.raises(TypeError, match=f"^can't apply this __setattr__ to {source} object$"):
        object.__setattr__(instance, "__class__", cls)
    with pytest.raises(TypeError, match=f"^__class__ assignment: '{name}' deallocator differs from 'Plain'$"):
        object.__setattr__(Plain(), "__class__", cls)
    assert type(instance) is getattr(_core, source)


# ---------------------------------------------------------------- re-entrant arguments

class CallsBack:
    """An int-like or sequence-like argument that runs `callback` while the
    module converts it."""

    def __init__(self, callback, value=None, items=()):
        self.callback, self.value, self.items = callback, value, list(items)

    def __index__(self):
        self.callback()
        return self.value

    def __len__(self):
        self.callback()
        return len(self.items)

    def __getitem__(self, i):
        self.callback()
        return self.items[i]

    def __iter__(self):
        self.callback()
        return iter(self.items)


def test_setter_value_that_reads_and_changes_the_receiver():
    tech = Technology()
    seen = []

    def callback():
        tech.add_layer_def(LayerId(1), "m1", layer_style())
        seen.append(tech.dbu_uu)
        tech.dbu_uu = 7

    # The value is converted before the receiver is borrowed, so the calls
    # inside it go through and the assignment comes last.
    tech.dbu_uu = CallsBack(callback, 2000)
    assert seen == [1000] and tech.dbu_uu == 2000


def test_sequence_that_changes_the_cell_it_is_added_to():
    cell, layer = Cell("c"), LayerId(1)
    points = CallsBack(lambda: cell.add_shape(layer, rect()), items=[Vertex(0, 0), Vertex(4, 0), Vertex(0, 4)])
    cell.add_shape(layer, Shape.polygon(points))
    # The callbacks (one per protocol call the interpreter makes) ran while
    # the argument was built, before the cell was borrowed for the addition.
    *added, last = cell.get_shapes_on_layer(layer)
    assert added and not any(s.is_polygon() for s in added)
    assert [(v.x, v.y) for v in last.get_polygon().vertices] == [(0, 0), (4, 0), (0, 4)]


@cpython_only
def test_code_run_while_a_call_holds_its_borrow_is_refused_cleanly():
    # A garbage cycle with a finalizer, collected while get_layers() builds
    # its result list: the finalizer runs with the cell borrowed for reading.
    cell, layer = Cell("c"), LayerId(1)
    cell.add_shape(layer, rect())
    seen = []

    class Finalizer:
        def __init__(self):
            self.cycle = self

        def __del__(self):
            seen.append(len(cell.get_layers()))
            try:
                cell.add_shape(layer, rect())
            except RuntimeError as e:
                seen.append(str(e))

    threshold, enabled = gc.get_threshold(), gc.isenabled()
    gc.collect()
    gc.disable()
    try:
        Finalizer()
        gc.set_threshold(1)
        gc.enable()
        layers = cell.get_layers()
    finally:
        gc.set_threshold(*threshold)
        (gc.enable if enabled else gc.disable)()
    assert seen == [1, "Already borrowed"]
    assert [l.id for l in layers] == [1] and len(cell.get_shapes_on_layer(layer)) == 1


# ---------------------------------------------------------------- threads

@cpython_only
def test_threads_sharing_objects_see_consistent_results():
    cell, library, tech = Cell("shared"), Library("shared"), Technology()
    layers = [LayerId(k) for k in range(4)]
    per_thread, errors, done = 300, [], threading.Event()

    def yielding(value):
        return CallsBack(lambda: time.sleep(0), value)  # lets another thread in while it converts

    def writer(k):
        try:
            for i in range(per_thread):
                cell.add_shape(layers[k], Shape.rectangle(Vertex(yielding(i), 0), Vertex(i + 1, 1)))
                library.add_cell(Cell(f"c{k}.{i}"))
                tech.dbu_uu = yielding(1000 + k)
        except BaseException as e:  # noqa: BLE001 -- reported below
            errors.append(e)

    def reader():
        try:
            while not done.is_set():
                for layer in cell.get_layers():
                    cell.get_shapes_on_layer(layer)
                library.get_id_by_name("c0.0")
                assert tech.dbu_uu in (1000, 1001, 1002, 1003)
        except BaseException as e:  # noqa: BLE001
            errors.append(e)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        writers = [threading.Thread(target=writer, args=(k,)) for k in range(4)]
        readers = [threading.Thread(target=reader) for _ in range(2)]
        for t in writers + readers:
            t.start()
        for t in writers:
            t.join()
        done.set()
        for t in readers:
            t.join()
    finally:
        sys.setswitchinterval(interval)
    assert errors == []
    assert sorted(l.id for l in cell.get_layers()) == [0, 1, 2, 3]
    for layer in layers:
        xs = [s.get_rectangle().lower_left.x for s in cell.get_shapes_on_layer(layer)]
        assert xs == list(range(per_thread))
    assert all(library.get_id_by_name(f"c{k}.{i}") is not None for k in range(4) for i in range(per_thread))


# ---------------------------------------------------------------- subinterpreters

SUBINTERPRETER = """
    try:
        import _core
        print("imported")
    except ImportError as e:
        print("ImportError:", e)
"""


@cpython_only
@pytest.mark.parametrize("main_first", [True, False], ids=["main imports first", "subinterpreter first"])
def test_subinterpreters_are_refused_and_leave_the_main_module_working(main_first):
    script = textwrap.dedent(f"""
        import _testcapi
        if {main_first}:
            import _core
        _testcapi.run_in_subinterp({textwrap.dedent(SUBINTERPRETER)!r})
        import _core
        print(_core.Vertex(3, 4).y, _core.Cell("c").get_layers())
    """)
    child = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr
    assert child.stdout.splitlines() == [
        "ImportError: _core cannot be imported in a subinterpreter: it keeps process-wide state",
        "4 []",
    ]


if __name__ == "__main__":
    run_in_child(json.loads(sys.stdin.read()))
