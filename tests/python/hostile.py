"""Small GDSII files that make a naive reader do work (or print lines) that
grows exponentially with their depth, for the tests and for bench/hostile_files.py.
Each level places the one below four times; the files stay a few kilobytes."""
import math

import gdsii as g

LIMIT = 2**31  # coordinates are 32-bit: [-LIMIT, LIMIT)


def star(points=501, step=3, radius=1000):
    """The star polygon {points/step}: its outline crosses itself, so the ear
    clipper gives up on it, as it lies and mirrored."""
    return [(round(radius * math.cos(2 * math.pi * step * k / points)),
             round(radius * math.sin(2 * math.pi * step * k / points))) for k in range(points)]


def failing_stars(levels, parents_first=False):
    """A leaf holding one star that fails to triangulate, placed four times per
    level (two of them mirrored), `levels` levels deep: 4^levels placed copies
    of the star under the top cell "L{levels}". Written children first, each
    placement finds the cell it places complete; parents first, every
    placement finds an empty placeholder."""
    cells = [g.structure("L0", g.boundary(1, star() + [star()[0]]))]
    for level in range(1, levels + 1):
        below, step = f"L{level - 1}", 2500 * level
        cells.append(g.structure(f"L{level}",
                                 g.sref(below, 0, 0), g.sref(below, step, 0, reflected=True),
                                 g.sref(below, 0, step, angle=90.0), g.sref(below, step, step, reflected=True, angle=270.0)))
    if parents_first:
        cells.reverse()
    return g.library("stars", cells)


def wrapping_levels(levels, parents_first=False):
    """A leaf of two polygons spanning the whole 32-bit range (a triangle and a
    concave arrow), placed four times per level in turned and mirrored
    orientations at offsets whose sums wrap round the coordinate limits, all
    distinct: 4^levels placements of the leaf, each straddling the lines
    where coordinates wrap. Parents first, as failing_stars."""
    lo, hi = -LIMIT, LIMIT - 1
    cells = [g.structure("W0",
                         g.boundary(1, [(lo, lo), (hi, lo), (0, hi), (lo, lo)]),
                         g.boundary(2, [(lo, lo), (hi, 0), (lo, hi), (0, 0), (lo, lo)]))]
    state = 12345
    for level in range(1, levels + 1):
        refs = []
        for k in range(4):
            state = (state * 6364136223846793005 + 1442695040888963407) % 2**64
            x, y = (state >> 16) % 2**32 - LIMIT, (state >> 40) % 2**24 * 256 - LIMIT
            refs.append(g.sref(f"W{level - 1}", x, y, reflected=k % 2 == 1, angle=90.0 * ((level + k) % 4)))
        cells.append(g.structure(f"W{level}", *refs))
    if parents_first:
        cells.reverse()
    return g.library("wrapping", cells)


def empty_structures(count):
    """`count` structures holding nothing, named s0, s1, ..."""
    out = bytearray(g.library_start("empty"))
    begin = g.record(g.BGNSTR, g.INT2, g.DATE)
    end = g.record(g.ENDSTR)
    for i in range(count):
        out += begin + g.record(g.STRNAME, g.ASCII, f"s{i}") + end
    return bytes(out + g.record(g.ENDLIB))


def nested_arrays(levels, side=10**6, copies=100, cycle=False):
    """A square `side` units wide placed through `levels` levels of arrays of
    `copies` copies each, whose steps (1 along x, then 1 along y, then 100
    along x, 100 along y, 10^4 along x, ...) make every one of the
    copies^levels placements of the square distinct, all of them
    overlapping: a few hundred bytes for 10^8 copies at four levels. With
    `cycle`, the square's cell also places the top array's (a cycle), and a
    cell TOP places that once."""
    leaf = [g.boundary(1, [(0, 0), (side, 0), (side, side), (0, side), (0, 0)])]
    if cycle:
        leaf.append(g.sref(f"A{levels}", 5 * side, 0))
    cells = [g.structure("A0", *leaf)]
    for level in range(1, levels + 1):
        step = copies ** ((level - 1) // 2)
        if level % 2 == 1:  # a row along x
            points = [(0, 0), (copies * step, 0), (0, 1)]
            shape = (copies, 1)
        else:  # a column along y
            points = [(0, 0), (1, 0), (0, copies * step)]
            shape = (1, copies)
        cells.append(g.structure(f"A{level}", g.aref(f"A{level - 1}", *shape, points)))
    if cycle:
        cells.append(g.structure("TOP", g.sref(f"A{levels}", 0, 0)))
    return g.library("nested", cells)


def wrapping_array(levels=1, side=100, copies=32767, parents_first=True):
    """A `side`-unit square lying just inside the coordinate limit, at
    (2^31 - side - 1, 2^31 - side - 1), placed by a `copies` x `copies` array
    with steps (1, 0) and (0, 1): most copies straddle the line where
    coordinates wrap. With more levels, each places the one below by such an
    array again. Written parents first (as failing_stars), the reader places
    empty placeholders and the file loads; children first, a reader that
    merges placed outlines has to walk the straddling copies."""
    corner = LIMIT - side - 1
    cells = [g.structure("S0", g.boundary(1, [(corner, corner), (corner + side, corner),
                                              (corner + side, corner + side), (corner, corner + side),
                                              (corner, corner)]))]
    for level in range(1, levels + 1):
        cells.append(g.structure(f"S{level}", g.aref(f"S{level - 1}", copies, copies,
                                                     [(0, 0), (copies, 0), (0, copies)])))
    if parents_first:
        cells.reverse()
    return g.library("wrapping_array", cells)
