"""Triangulation through the module (Shape.polygon) against Mapbox's earcut
(mapbox_earcut) on the same outlines. Run through scripts/bench, or directly:
PYTHONPATH=build/cpython .venv/cpython/bin/python bench/triangulation_vs_earcut.py
Prints milliseconds per outline, best of several runs, and our time / earcut's."""
import multiprocessing
import os
import platform
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from outlines import SHAPES, SIZES  # noqa: E402

from _core import Shape, Vertex  # noqa: E402

try:
    import mapbox_earcut
    import numpy as np
except ImportError:
    mapbox_earcut = None


def best_ms(fn, budget=0.5, rounds=3):
    start = time.perf_counter()
    fn()  # warm up
    once = time.perf_counter() - start
    if once > 5 * budget:  # a single run this slow is measurement enough
        return once * 1e3
    best = float("inf")
    for _ in range(rounds):
        count, start = 0, time.perf_counter()
        while True:
            fn()
            count += 1
            elapsed = time.perf_counter() - start
            if elapsed > budget / rounds:
                break
        best = min(best, elapsed / count)
    return best * 1e3


EARCUT_TIMEOUT_S = 20


def earcut_child(points, queue):
    coords = np.array(points, dtype=np.int32)
    rings = np.array([len(points)], dtype=np.uint32)
    ms = best_ms(lambda: mapbox_earcut.triangulate_int32(coords, rings))
    queue.put((ms, len(mapbox_earcut.triangulate_int32(coords, rings)) // 3))


def earcut_ms(points):
    """earcut's time in a child process: on some outlines it takes minutes, and
    a call into C cannot be interrupted. None when it runs out of time."""
    queue = multiprocessing.Queue()
    child = multiprocessing.Process(target=earcut_child, args=(points, queue))
    child.start()
    child.join(EARCUT_TIMEOUT_S)
    if child.is_alive():
        child.kill()
        child.join()
        return None, None
    return queue.get()


def main():
    impl = platform.python_implementation()
    print(f"# triangulation, ms per outline on {impl}; earcut = mapbox_earcut "
          f"{getattr(mapbox_earcut, '__version__', 'missing')}")
    print(f"{'outline':<8} {'vertices':>9} {'Shape.polygon':>14} {'earcut':>10} {'ratio':>7} {'triangles':>10}")
    for name, make in SHAPES.items():
        for size in SIZES:
            points = make(size)
            vertices = [Vertex(x, y) for x, y in points]
            ours = best_ms(lambda: Shape.polygon(vertices))
            shape = Shape.polygon(vertices)
            assert shape.is_polygon()
            theirs, triangles = earcut_ms(points) if mapbox_earcut is not None else (None, None)
            if theirs is not None:
                print(f"{name:<8} {len(points):>9} {ours:>14.3f} {theirs:>10.3f} {ours / theirs:>7.2f} {triangles:>10}")
            elif mapbox_earcut is not None:
                print(f"{name:<8} {len(points):>9} {ours:>14.3f} {'>' + str(EARCUT_TIMEOUT_S * 1000):>10} {'<0.01':>7} {'-':>10}")
            else:
                print(f"{name:<8} {len(points):>9} {ours:>14.3f} {'-':>10} {'-':>7} {'-':>10}")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
