"""Memory behind dropped objects is given back while a script runs: on PyPy
the collector only sees the small wrapper objects, so the module has to tell
it about the libraries and shapes behind them.

Each loop runs in a fresh interpreter, whose own heap is small, and measures
the C allocator's bytes in use after the loop against what one object holds."""
import os
import subprocess
import sys
import textwrap

import gdsii as g

PROBE = textwrap.dedent("""
    import ctypes, ctypes.util, sys
    from _core import Shape, Vertex, read_gds_file

    class MallInfo2(ctypes.Structure):
        _fields_ = [(n, ctypes.c_size_t) for n in ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks",
                                                   "fsmblks", "uordblks", "fordblks", "keepcost")]
    libc = ctypes.CDLL(ctypes.util.find_library("c"))
    libc.mallinfo2.restype = MallInfo2

    def in_use():
        info = libc.mallinfo2()
        return info.uordblks + info.hblkhd

    kind, arg, repeats = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if kind == "read":
        make = lambda: read_gds_file(arg)
    else:
        points = [Vertex(i, (i % 2) * 10 + (i // 2) % 3) for i in range(int(arg))]
        make = lambda: Shape.polygon(points)

    def make_and_drop():
        make()

    make_and_drop()
    base = in_use()
    held = make()
    one = in_use() - base
    del held
    for _ in range(repeats):
        make_and_drop()
    print(one, in_use() - base)
""")


def held_after_loop(kind, arg, repeats):
    """(bytes one object holds, bytes still held after making and dropping `repeats` of them)"""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, "-c", PROBE, kind, str(arg), str(repeats)], env=env, check=True,
                         capture_output=True, text=True).stdout
    one, held = map(int, out.split())
    return one, held


def comb(x, y, teeth):
    points = [(x, y)]
    for t in range(teeth):
        points += [(x + 20 * t + 10, y), (x + 20 * t + 10, y + 50), (x + 20 * t + 20, y + 50), (x + 20 * t + 20, y)]
    return points + [(x + 20 * teeth + 10, y), (x + 20 * teeth + 10, y - 10), (x, y - 10)]


def test_libraries_read_in_a_loop_are_freed(tmp_path):
    # Concave outlines, none a moved copy of another.
    shapes = [g.boundary(1, comb(1000 * (i % 100), 1000 * (i // 100) + i % 7, 5 + i % 11)) for i in range(9000)]
    path = tmp_path / "combs.gds"
    path.write_bytes(g.library("L", [g.structure("top", *shapes)]))
    one, held = held_after_loop("read", path, 30)
    assert one > 2_000_000
    assert held < 4 * one


def test_large_polygons_made_in_a_loop_are_freed():
    one, held = held_after_loop("polygon", 150_000, 60)
    assert one > 1_000_000
    assert held < 8 * one
