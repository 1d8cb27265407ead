"""The viewer on a design far too large to flatten, driven as a person drives
it: a 4-way array ten levels deep (52 million placed shapes from about forty
objects), zoomed out to all of it and back in with the wheel, and panned.
Screenshots are checked by their pixels."""
import sys
import textwrap

import pytest

TITLE = "GDS Layout Viewer (via Python)"
CANVAS = (205, 0, 895, 800)
CENTRE = (550, 400)

SCRIPT = textwrap.dedent("""
    from _core import *
    lib = Library("array")
    leaf = Cell("level0")
    for i in range(50):  # an L of 6 vertices, on eight layers in turn
        x = i * 40
        leaf.add_shape(LayerId(i % 8), Shape.polygon([Vertex(x, 0), Vertex(x + 30, 0), Vertex(x + 30, 10),
                                                      Vertex(x + 10, 10), Vertex(x + 10, 100), Vertex(x, 100)]))
    child = lib.add_cell(leaf)
    size = 2000
    orientations = [Orientation.R0, Orientation.R90, Orientation.R180, Orientation.R270,
                    Orientation.MX, Orientation.MX90, Orientation.MX180, Orientation.MX270]
    for level in range(1, 11):
        cell = Cell("level%d" % level)
        for k in range(4):
            cell.add_instance(Instance("i%d" % k, child, (k % 2) * size, (k // 2) * size,
                                       orientations[(level + k * 2 + k // 2) % 8]), lib)
        child = lib.add_cell(cell)
        size *= 2
    tech = Technology()
    tech.dbu_uu = 1000
    launch_viewer(Design(tech, lib))
""")


def coloured(shot, box=CANVAS):
    """(count, box) of the pixels in `box` with a clear hue, every second one
    each way: a layer's colour, where the grid, the background and the labels
    are grey."""
    x0, y0, x1, y1 = box
    n, xs, ys = 0, [], []
    for y in range(y0, y1, 2):
        for x in range(x0, x1, 2):
            r, g, b = shot.pixel(x, y)
            if max(r, g, b) - min(r, g, b) > 12:
                n += 1
                xs.append(x)
                ys.append(y)
    return n, ((min(xs), min(ys), max(xs), max(ys)) if n else None)


@pytest.fixture
def window(display):
    with display.window_of([sys.executable, "-c", SCRIPT], TITLE) as (w, process):
        display.screenshot_when(w, lambda shot: coloured(shot)[0] > 500, timeout=30)
        yield w
    assert process.returncode == 0, process.stderr.read()


def test_the_whole_array_and_its_smallest_shapes_are_both_shown(display, window, tmp_path):
    start = display.screenshot(window)
    start.save_png(str(tmp_path / "start.png"))
    assert coloured(start)[0] > 500  # the first cells' L shapes, a few points each

    # Out to the whole array, about 600 times smaller: 128 notches of 5 %.
    display.scroll(window, *CENTRE, -128)
    far = display.screenshot_when(window, lambda shot: coloured(shot)[0] > 2000, timeout=30)
    far.save_png(str(tmp_path / "far.png"))
    count, (x0, y0, x1, y1) = coloured(far)
    assert count > 2000
    assert x1 - x0 > 250 and y1 - y0 > 250  # the cells of the whole array, each too small for its shapes

    # A right-drag moves it with the pointer.
    display.drag(window, CENTRE, (CENTRE[0] - 100, CENTRE[1] + 80), button=3)
    def moved_by_the_drag(shot):  # the whole drag, not a frame from the middle of it
        box = coloured(shot)[1]
        return box is not None and abs(box[0] - (x0 - 100)) <= 4 and abs(box[1] - (y0 + 80)) <= 4
    panned = display.screenshot_when(window, moved_by_the_drag, timeout=30)
    panned.save_png(str(tmp_path / "panned.png"))
    assert moved_by_the_drag(panned)

    # Back, and in again about the same point: single L shapes, points across.
    display.drag(window, (CENTRE[0] - 100, CENTRE[1] + 80), CENTRE, button=3)
    display.scroll(window, *CENTRE, 128)
    near = display.screenshot_when(window, lambda shot: 500 < coloured(shot)[0] < count, timeout=30)
    near.save_png(str(tmp_path / "near.png"))
    assert 500 < coloured(near)[0] < count


FLAT_SCRIPT = textwrap.dedent("""
    from _core import *
    lib = Library("flat")
    cell = Cell("tiny")
    # 200 x 200 squares of 8 units, 40 apart, on two layers, centred on the origin.
    for i in range(200):
        for j in range(200):
            x, y = -4000 + i * 40, -4000 + j * 40
            cell.add_shape(LayerId(1 + (i + j) % 2), Shape.rectangle(Vertex(x, y), Vertex(x + 8, y + 8)))
    lib.add_cell(cell)
    tech = Technology()
    tech.dbu_uu = 1000
    launch_viewer(Design(tech, lib))
""")


def test_a_flat_cell_of_tiny_shapes_zoomed_out_shows_its_layers_across_it(display, tmp_path):
    # The world origin is at (400, 300): zooming out about it keeps the cell centred there. After 14 notches
    # of 5 % the cell is 390 points across and each square 0.39 points: smaller than a pixel, but there.
    with display.window_of([sys.executable, "-c", FLAT_SCRIPT], TITLE) as (w, process):
        display.screenshot_when(w, lambda shot: coloured(shot)[0] > 100, timeout=60)
        display.scroll(w, 400, 300, -14)
        cell = (215, 115, 585, 485)  # the cell's extent on screen, less 10 points on every side

        def spread_over_the_cell(shot):
            count = coloured(shot, cell)[0]
            return count > 0.5 * ((cell[2] - cell[0]) // 2) * ((cell[3] - cell[1]) // 2)

        far = display.screenshot_when(w, spread_over_the_cell, timeout=30)
        far.save_png(str(tmp_path / "far.png"))
        count, box = coloured(far)
        assert spread_over_the_cell(far), count
        assert box[0] <= 215 and box[2] >= 585 and box[1] <= 115 and box[3] >= 485  # reaching to every side
    assert process.returncode == 0, process.stderr.read()
