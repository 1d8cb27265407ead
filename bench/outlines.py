"""Concave test outlines shared by the benchmarks: combs, spirals and random
star-shaped polygons, as lists of (x, y) integer pairs, counter-clockwise."""
import math
import random


def comb(n):
    """A base bar with (n - 2) // 4 teeth pointing up."""
    teeth = max(1, (n - 2) // 4)
    points = [(0, 0), (teeth * 20, 0)]
    for i in reversed(range(teeth)):
        x = i * 20
        points += [(x + 15, 10), (x + 15, 200), (x + 5, 200), (x + 5, 10)]
    return points


def spiral(n):
    """A band wound around the origin: out along one edge, back along the other."""
    half = max(3, n // 2)
    turns = max(1.0, half / 200)
    outer, inner = [], []
    for i in range(half):
        a = 2 * math.pi * turns * i / half
        r = 1000 + 2000 * a
        outer.append((round((r + 1500) * math.cos(a)), round((r + 1500) * math.sin(a))))
        inner.append((round(r * math.cos(a)), round(r * math.sin(a))))
    return outer + inner[::-1]


def star(n, seed=7):
    """Random radii at sorted random angles: simple, star-shaped, very concave."""
    rng = random.Random(seed + n)
    angles = sorted(rng.uniform(0, 2 * math.pi) for _ in range(n))
    points, seen = [], set()
    for a in angles:
        r = rng.uniform(0.2, 1.0) * 10_000_000
        p = (round(r * math.cos(a)), round(r * math.sin(a)))
        if p not in seen:
            seen.add(p)
            points.append(p)
    return points


SHAPES = {"comb": comb, "spiral": spiral, "star": star}
SIZES = [100, 1_000, 10_000, 100_000]
