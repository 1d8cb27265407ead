"""Cost of one call across the Python/C++ boundary, per interpreter, against
the floor: the same operations on _floor (bench/floor/floor.c), a minimal
extension written directly against the C API and built alongside _core.

Run through scripts/bench, or directly: PYTHONPATH=build/pypy pypy3 bench/boundary_calls.py
Prints three rows per operation: nanoseconds per call in _core, in _floor, and
their ratio (median of several rounds, both measured in the same run).
"""
import platform
import statistics
import sys
import time

import _core

try:
    import _floor
except ImportError:  # built by the same CMake run; absent only from old builds
    _floor = None

N = 1_000_000
ROUNDS = 7


def construct(m, n):
    Vertex = m.Vertex
    for i in range(n):
        Vertex(i, -i)


def construct_keywords(m, n):
    Vertex = m.Vertex
    for i in range(n):
        Vertex(x=i, y=-i)


def read_property(m, n):
    v = m.Vertex(3, 4)
    for _ in range(n):
        v.x


def read_property_through_getter(m, n):
    # The floor's x_getter is the same field read by a C getter function, not
    # as a member: the least a property that runs any check of its own costs.
    v = m.Vertex(3, 4)
    if m is _floor:
        for _ in range(n):
            v.x_getter
    else:
        for _ in range(n):
            v.x


def add_shape(m, n):
    Vertex, LayerId, Shape = m.Vertex, m.LayerId, m.Shape
    cell = m.Cell("bench")
    for i in range(n):
        cell.add_shape(LayerId(1), Shape.rectangle(Vertex(i, 0), Vertex(i + 10, 10)))


def compare_members(m, n):
    a, b = m.Orientation.R90, m.Orientation.MX
    for _ in range(n):
        a == b


def compare_with_int(m, n):
    a = m.Orientation.R90
    for _ in range(n):
        a == 1


def empty_loop(m, n):
    for _ in range(n):
        pass


# (row, function, whether _floor has the operation)
CASES = [
    ("Vertex(x, y)", construct, True),
    ("Vertex(x=, y=)", construct_keywords, True),
    ("vertex.x", read_property, True),
    ("vertex.x (floor: C getter)", read_property_through_getter, True),
    ("cell.add_shape(LayerId, Shape.rectangle(Vertex, Vertex))", add_shape, True),
    ("Orientation == Orientation", compare_members, False),
    ("Orientation == int", compare_with_int, False),
    ("empty loop (baseline)", empty_loop, False),
]


def median_ns_per_call(fn, module):
    fn(module, N // 10)  # warm up (lets PyPy's JIT compile the loop)
    times = []
    for _ in range(ROUNDS):
        start = time.perf_counter()
        fn(module, N)
        times.append(time.perf_counter() - start)
    return statistics.median(times) / N * 1e9


def main():
    impl = platform.python_implementation()
    print(f"# {impl} {platform.python_version()}, {N:,} calls per round, median of {ROUNDS}")
    for name, fn, in_floor in CASES:
        ours = median_ns_per_call(fn, _core)
        print(f"{impl} _core\t{name}\t{ours:.1f}")
        if in_floor and _floor is not None:
            floor = median_ns_per_call(fn, _floor)
            print(f"{impl} floor\t{name}\t{floor:.1f}")
            print(f"{impl} x floor\t{name}\t{ours / floor:.2f}")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
