"""Asking the layout in the window, driven from outside as a person would:
a click selects a shape (outlined in the highlight colour, named in the
inspector), Escape clears it, a ruler between two edges, Shift + drag zooms
to the box drawn, the arrow keys move the view by a quarter of the canvas,
B goes back, and D / U descend into a placement and come back to the same
view. The design is the two-via demo (tests/support/demo_design.py): the
view opens with the origin at (400, 300) and 10 units a point, so the via
v0, from (800, 1000) to (1000, 1200), covers x 480-500 and y 180-200.

What the inspector says (the layer, the box in micrometres) is checked word
for word without a window, on the same kind of frames and on a real cell
(tests/viewer/asking_test.cpp); here the checks are on pixels: the
highlight's colour on the shape's outline, the ruler's colour along its
line, the origin's grid lines where the new view puts them."""
import subprocess
import sys

import pytest

import demo_design
import xwin

TITLE = "GDS Layout Viewer (via Python)"
METAL1 = (40, 90, 200)
CANVAS = (205, 0, 895, 800)
HIGHLIGHT = (255, 80, 255)
RULER = (255, 220, 80)
GREY = (80, 80, 80)  # the grid lines through the origin
V0 = (480, 180, 500, 200)  # the via v0 on screen
INSPECTOR = (905, 30, 1200, 260)

SCRIPT = "from _core import *\n" + demo_design.source(demo_design.TWO_VIAS) + "launch_viewer(design)\n"


@pytest.fixture
def window(display):
    process = subprocess.Popen([sys.executable, "-c", SCRIPT], env=display.env(), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    try:
        w = display.wait_for_window(TITLE, process=process)
        display.screenshot_when(w, lambda shot: shot.count(METAL1, CANVAS) > 100)
        yield w
        display.close_window(w)
        process.wait(timeout=20)
    finally:
        if process.poll() is None:
            process.kill()
    assert process.returncode == 0, process.stderr.read()


def around(box, margin=4):
    x0, y0, x1, y1 = box
    return (x0 - margin, y0 - margin, x1 + margin, y1 + margin)


def origin_columns(shot, row):
    return [x for x in range(CANVAS[0], CANVAS[2]) if shot.pixel(x, row) == GREY]


def origin_rows(shot, column):
    return [y for y in range(CANVAS[1], CANVAS[3]) if shot.pixel(column, y) == GREY]


def near(values, want, tolerance=1.5):
    return any(abs(v - want) <= tolerance for v in values)


def differing(a, b, box):
    x0, y0, x1, y1 = box
    return sum(a.pixel(x, y) != b.pixel(x, y) for y in range(y0, y1, 2) for x in range(x0, x1, 2))


def close(pixel, colour, tolerance=60):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


def key(display, name):
    display.xdotool("key", name)


def test_a_click_outlines_the_shape_and_the_inspector_names_it(display, window, tmp_path):
    before = display.screenshot(window)
    assert before.count(HIGHLIGHT, around(V0)) == 0
    display.click(window, 490, 190)
    shot = display.screenshot_when(window, lambda s: s.count(HIGHLIGHT, around(V0)) > 40)
    shot.save_png(str(tmp_path / "selected.png"))
    # The outline runs along the via's four edges and nowhere else.
    assert shot.count(HIGHLIGHT, around(V0)) > 40
    assert shot.count(HIGHLIGHT, CANVAS) == shot.count(HIGHLIGHT, around(V0))
    for x, y in ((480, 190), (500, 190), (490, 180), (490, 200)):
        assert any(shot.pixel(x + dx, y + dy) == HIGHLIGHT for dx in (-1, 0, 1) for dy in (-1, 0, 1)), (x, y)
    # The inspector gained its selection section at the top.
    assert differing(before, shot, INSPECTOR) > 100
    key(display, "Escape")
    cleared = display.screenshot_when(window, lambda s: s.count(HIGHLIGHT, CANVAS) == 0)
    assert cleared.count(HIGHLIGHT, CANVAS) == 0
    assert differing(before, cleared, INSPECTOR) < 20


def test_a_ruler_between_two_edges_shows(display, window, tmp_path):
    key(display, "r")
    # Each end two points beside one of the via's vertical edges: both snap onto them.
    display.click(window, 478, 190)
    display.click(window, 502, 190)
    display.move(window, 700, 600)  # away, so that no live end follows the pointer
    shot = display.screenshot_when(window, lambda s: s.count(RULER, (478, 186, 504, 194), tolerance=60) > 15)
    shot.save_png(str(tmp_path / "ruler.png"))
    # The line is a point and a half wide: its pixels are the ruler's colour, some blended with what lies under.
    line = [x for x in range(470, 512) if any(close(shot.pixel(x, y), RULER) for y in (189, 190, 191))]
    assert min(line) >= 479 and max(line) <= 501  # from edge to edge, not to where the pointer was
    assert shot.count(RULER, (497, 160, 895, 188), tolerance=60) > 40  # its label beside the middle
    key(display, "Escape")
    assert display.screenshot_when(window, lambda s: s.count(RULER, CANVAS) == 0).count(RULER, CANVAS) == 0


def test_shift_drag_zooms_to_the_box_and_b_goes_back(display, window, tmp_path):
    # The box from (-200, -200) to (1800, 1800) units: 2000 square fitted into the 690 x 800 canvas is 0.345 points
    # a unit, centred on (550, 400), which puts the origin at (274, 676).
    display.xdotool("keydown", "shift")
    display.drag(window, (380, 320), (580, 120), button=1)
    display.xdotool("keyup", "shift")
    shot = display.screenshot_when(window, lambda s: near(origin_columns(s, 780), 274))
    shot.save_png(str(tmp_path / "zoomed.png"))
    assert near(origin_columns(shot, 780), 274)
    assert near(origin_rows(shot, 850), 676)
    key(display, "b")
    back = display.screenshot_when(window, lambda s: near(origin_columns(s, 780), 400, 0.5))
    assert near(origin_columns(back, 780), 400, 0.5)
    assert near(origin_rows(back, 850), 300, 0.5)


def test_arrow_keys_move_the_view_by_a_quarter_of_the_canvas(display, window):
    display.move(window, 700, 600)
    key(display, "Right")
    # 690 / 4 = 172.5 points: the origin's line from 400 to 227.5.
    moved = display.screenshot_when(window, lambda s: near(origin_columns(s, 780), 227.5))
    assert near(origin_columns(moved, 780), 227.5)
    key(display, "Up")
    # 800 / 4 = 200 points down: the origin's row from 300 to 500.
    up = display.screenshot_when(window, lambda s: near(origin_rows(s, 850), 500))
    assert near(origin_rows(up, 850), 500)
    key(display, "b")
    key(display, "b")
    back = display.screenshot_when(window, lambda s: near(origin_columns(s, 780), 400, 0.5) and
                                   near(origin_rows(s, 850), 300, 0.5))
    assert near(origin_columns(back, 780), 400, 0.5) and near(origin_rows(back, 850), 300, 0.5)


def test_descend_and_up_return_to_the_same_view(display, window, tmp_path):
    display.move(window, 700, 600)
    before = display.screenshot_when(window, lambda s: s.count(HIGHLIGHT, CANVAS) == 0)
    display.click(window, 490, 190)
    display.screenshot_when(window, lambda s: s.count(HIGHLIGHT, around(V0)) > 40)
    key(display, "d")
    # The via cell alone, where v0 placed it: the L is gone, the square stays, the origin is now v0's.
    inside = display.screenshot_when(window, lambda s: s.count(METAL1, CANVAS) == 0)
    inside.save_png(str(tmp_path / "descended.png"))
    assert inside.count(METAL1, CANVAS) == 0
    assert near(origin_columns(inside, 780), 480, 1)
    assert inside.pixel(490, 190) == before.pixel(490, 190)
    key(display, "u")
    display.move(window, 700, 600)
    up = display.screenshot_when(window, lambda s: s.count(METAL1, CANVAS) == before.count(METAL1, CANVAS))
    up.save_png(str(tmp_path / "up.png"))
    assert up.count(METAL1, CANVAS) == before.count(METAL1, CANVAS)
    assert origin_columns(up, 780) == origin_columns(before, 780)
    assert differing(before, up, (205, 0, 895, 735)) == 0  # all but the read-outs at the bottom
