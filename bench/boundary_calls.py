"""Cost of one call across the Python/C++ boundary, per interpreter.

Run through scripts/bench, or directly: PYTHONPATH=build/pypy pypy3 bench/boundary_calls.py
Prints one row per operation: nanoseconds per call (best of several rounds).
"""
import platform
import sys
import time

import _core
from _core import Orientation, Vertex

N = 1_000_000
ROUNDS = 5


def construct(n):
    for i in range(n):
        Vertex(i, -i)


def construct_keywords(n):
    for i in range(n):
        Vertex(x=i, y=-i)


def read_property(n):
    v = Vertex(3, 4)
    for _ in range(n):
        v.x


def compare_members(n):
    a, b = Orientation.R90, Orientation.MX
    for _ in range(n):
        a == b


def compare_with_int(n):
    a = Orientation.R90
    for _ in range(n):
        a == 1


def empty_loop(n):
    for _ in range(n):
        pass


CASES = [
    ("Vertex(x, y)", construct),
    ("Vertex(x=, y=)", construct_keywords),
    ("vertex.x", read_property),
    ("Orientation == Orientation", compare_members),
    ("Orientation == int", compare_with_int),
    ("empty loop (baseline)", empty_loop),
]


def best_ns_per_call(fn):
    fn(N // 10)  # warm up (lets PyPy's JIT compile the loop)
    best = float("inf")
    for _ in range(ROUNDS):
        start = time.perf_counter()
        fn(N)
        best = min(best, time.perf_counter() - start)
    return best / N * 1e9


def main():
    impl = platform.python_implementation()
    print(f"# {impl} {platform.python_version()}, {N:,} calls per round, best of {ROUNDS}")
    for name, fn in CASES:
        print(f"{impl}\t{name}\t{best_ns_per_call(fn):.1f}")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
