"""The viewer's wheel zoom and path ends in a real window under Xvfb, driven as a designer drives it: a quick spin
of the wheel, a chip far wider than a few millimetres, wide paths with square and round ends. Screenshots are
checked by their pixels."""
import sys
import textwrap
import time

import gdsii

TITLE = "GDS Layout Viewer (via Python)"

# One layer in red, a square of 10,000 units (10 µm) centred on the origin, which the viewer shows at (400, 300).
SQUARE = textwrap.dedent("""
    from _core import *
    tech = Technology()
    tech.add_layer_def(LayerId(1), "m1", LayerStyle(230, 40, 40, True, FillStyle.Solid, "m1"))
    lib = Library("zoom")
    cell = Cell("square")
    cell.add_shape(LayerId(1), Shape.rectangle(Vertex(-5000, -5000), Vertex(5000, 5000)))
    lib.add_cell(cell)
    launch_viewer(Design(tech, lib))
""")

# A chip 20 mm wide (20,000,000 units of 1 nm): a 1 mm square at each end.
CHIP = textwrap.dedent("""
    from _core import *
    tech = Technology()
    tech.add_layer_def(LayerId(1), "m1", LayerStyle(230, 40, 40, True, FillStyle.Solid, "m1"))
    lib = Library("chip")
    cell = Cell("chip")
    cell.add_shape(LayerId(1), Shape.rectangle(Vertex(0, 0), Vertex(1000000, 1000000)))
    cell.add_shape(LayerId(1), Shape.rectangle(Vertex(19000000, 0), Vertex(20000000, 1000000)))
    lib.add_cell(cell)
    launch_viewer(Design(tech, lib))
""")

RED_FILL_MIN = 60  # a red fill over the dark background: red well above green and blue


def red(pixel):
    r, g, b = pixel
    return r > RED_FILL_MIN and r > 2 * g and r > 2 * b


def red_columns(shot, y, x0=205, x1=895):
    return [x for x in range(x0, x1) if red(shot.pixel(x, y))]


def idle(process, quiet=0.3, timeout=60.0):
    """Waits until the viewer has used no processor time for `quiet` seconds."""
    with open("/proc/%d/stat" % process.pid) as f:
        f.read()
    deadline = time.monotonic() + timeout
    last = None
    since = time.monotonic()
    while time.monotonic() < deadline:
        with open("/proc/%d/stat" % process.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        used = int(fields[11]) + int(fields[12])
        if used != last:
            last, since = used, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return
        time.sleep(0.05)


def square_width(display, notches_at_once):
    """The square's width on screen after 30 notches out about the origin, sent at once or one by one."""
    with display.window_of([sys.executable, "-c", SQUARE], TITLE) as (w, process):
        idle(process)
        if notches_at_once:
            display.xdotool("mousemove", "--window", str(w), "400", "300", "click", "--repeat", "30", "--delay",
                            "1", "5")
        else:
            for _ in range(30):
                display.scroll(w, 400, 300, -1)
                idle(process, quiet=0.1)
        idle(process)
        columns = red_columns(display.screenshot(w), 320)  # clear of the grid line through the origin
    assert process.returncode == 0, process.stderr.read()
    return (columns[-1] - columns[0] + 1) if columns else 0


def test_a_quick_spin_zooms_as_far_as_the_same_notches_one_by_one(display):
    apart = square_width(display, False)
    burst = square_width(display, True)
    # 10,000 units at 0.1 · 0.95^30 points per unit: about 215 points.
    assert 200 <= apart <= 230, apart
    assert abs(burst - apart) <= 0.01 * apart + 1, (burst, apart)


def test_a_chip_20_mm_wide_zooms_out_until_it_is_whole(display, tmp_path):
    with display.window_of([sys.executable, "-c", CHIP], TITLE) as (w, process):
        idle(process)
        # About the point whose world x is -1,750 (25 points right of the origin's left neighbour), so the chip's
        # left end settles near the canvas's left edge and its right end comes in as the scale falls.
        for _ in range(6):
            display.scroll(w, 225, 300, -50)
            idle(process, quiet=0.1)
        shot = display.screenshot(w)
        shot.save_png(str(tmp_path / "chip.png"))
        columns = red_columns(shot, 298)
    assert process.returncode == 0, process.stderr.read()
    assert columns, "no chip on the canvas"
    # Both 1 mm squares, 19 mm apart, on the canvas at once: the left one near 225, the right one near 875.
    assert columns[0] < 300 and columns[-1] > 800, (columns[0], columns[-1])


PATHS = textwrap.dedent("""
    import sys
    from _core import *
    tech = Technology()
    tech.add_layer_def(LayerId(1), "m1", LayerStyle(230, 40, 40, True, FillStyle.Solid, "m1"))
    lib, dbu = read_gds_file(sys.argv[1])
    launch_viewer(Design(tech, lib))
""")


def test_path_ends_drawn_to_the_outline(display, tmp_path):
    # Paths 400 units wide (40 points at the initial scale), each ending at world x = 0, screen x = 400: square
    # ends (path type 2), round (1) and flush (0).
    gds = tmp_path / "paths.gds"
    gds.write_bytes(gdsii.library("paths", [gdsii.structure(
        "paths",
        gdsii.path(1, [(-2000, 1000), (0, 1000)], width=400, pathtype=2),
        gdsii.path(1, [(-2000, 0), (0, 0)], width=400, pathtype=0),
        gdsii.path(1, [(-2000, -1000), (0, -1000)], width=400, pathtype=1))]))
    with display.window_of([sys.executable, "-c", PATHS, str(gds)], TITLE) as (w, process):
        idle(process)
        shot = display.screenshot(w)
        shot.save_png(str(tmp_path / "paths.png"))
    assert process.returncode == 0, process.stderr.read()
    # Screen rows: the square-ended path at y = 200, the flush one at 300, the round one at 400.
    square, butt, round_ = red_columns(shot, 200), red_columns(shot, 300), red_columns(shot, 400)
    assert butt and butt[-1] <= 401, butt[-1:]
    assert square and 417 <= square[-1] <= 421, square[-1:]  # 20 points (half the width) past the end
    assert round_ and 417 <= round_[-1] <= 421, round_[-1:]  # the half disc's far point on the axis
    # Off the axis the round end curves in where the square one keeps its corner.
    assert red(shot.pixel(415, 183)) and not red(shot.pixel(415, 383))
