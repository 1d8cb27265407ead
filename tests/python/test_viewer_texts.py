"""The layout's texts, the cells' labels and the depth limit in a real window
under Xvfb, driven from outside and looked at through screenshots. The panel
positions below are where the window lays them out at 1200 x 800 for this
design: layers 2, 3 ("nw") and 5 in the list, then Show Texts and Depth."""
import subprocess
import time
import sys

import pytest

import xwin

TITLE = "GDS Layout Viewer (via Python)"
LAYER5 = (245, 95, 45)  # layer 5 has no definition: its default colour, in which its texts are drawn
NWELL = (60, 160, 60)
CANVAS = (205, 0, 895, 800)

# Window coordinates of the left panel's widgets for this design.
SHOW_BOXES = (21, 198)
LAYER5_VISIBLE = (44, 342)
DEPTH_LESS = (69, 406)

# "top": an n-well over most of the view, texts on layer 5 and `sys.argv[1]`'s
# placements of "cellA", 5 points apart so that their boxes and labels crowd
# one another. At the initial view a unit is 0.1 point and the origin is at
# window point (400, 300).
SCRIPT = """
import sys
import _core
from _core import *
tech = Technology()
tech.add_layer_def(LayerId(3), "nw", LayerStyle(60, 160, 60, True, FillStyle.Solid, "nw"))
lib = Library("texts")
a = Cell("cellA")
a.add_shape(LayerId(2), Shape.rectangle(Vertex(0, 0), Vertex(2000, 3200)))
a_id = lib.add_cell(a)
top = Cell("top")
top.add_shape(LayerId(3), Shape.rectangle(Vertex(-1500, -4000), Vertex(4500, 1800)))
top.add_text(LayerId(5), _core.Text("VDD", -1000, 1500))
top.add_text(LayerId(5), _core.Text("OUT", 3800, -500, angle=90.0))
for k in range(int(sys.argv[1])):
    top.add_instance(Instance("inst_%d" % k, a_id, 50 * k, -3500, Orientation.R0), lib)
lib.add_cell(top)
_core._launch_viewer_on(Design(tech, lib), "top", False, tidy_labels=True)  # as gds-view shows it
"""

VDD_CROSS = (296, 146, 305, 155)  # around the anchor of "VDD", (-1000, 1500)
VDD_TEXT = (300, 150, 370, 180)   # justified top left: right of and below the anchor
OUT_TEXT = (780, 290, 810, 352)   # turned a quarter: upwards from its anchor at (780, 350)
# The band over the placements' top edge (y 330) where their names sit, from the left corners (x 400 to 425)
# to half-way across the boxes.
LABELS = (395, 314, 560, 330)


def open_viewer(display, placements):
    process = subprocess.Popen([sys.executable, "-c", SCRIPT, str(placements)], env=display.env(),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    window = display.wait_for_window(TITLE, process=process)
    display.screenshot_when(window, lambda shot: shot.count(NWELL, CANVAS, tolerance=100) > 0)
    return process, window


def close_viewer(display, process, window):
    try:
        display.close_window(window)
        process.wait(timeout=20)
    finally:
        if process.poll() is None:
            process.kill()
    assert process.returncode == 0, process.stderr.read()


@pytest.fixture
def viewer(display):
    """Opens the window on the design with some placements; one at a time, closed when the next opens."""
    opened = []

    def launch(placements=1):
        if opened:
            close_viewer(display, *opened.pop())
        opened.append(open_viewer(display, placements))
        return opened[-1][1]

    yield launch
    if opened:
        close_viewer(display, *opened.pop())


def test_a_text_is_drawn_at_its_anchor_and_hidden_with_its_layer(display, viewer, tmp_path):
    window = viewer()
    shot = display.screenshot_when(window, lambda s: s.count(LAYER5, VDD_TEXT) > 20)
    shot.save_png(str(tmp_path / "texts.png"))
    assert shot.count(LAYER5, VDD_CROSS) >= 4      # the cross on the anchor
    assert shot.count(LAYER5, VDD_TEXT) > 20       # the string beside it
    assert shot.count(LAYER5, OUT_TEXT) > 10       # the turned one, upright above its anchor
    assert shot.count(LAYER5, (400, 100, 770, 290)) == 0  # and nothing of layer 5 elsewhere

    display.click(window, *LAYER5_VISIBLE)
    hidden = display.screenshot_when(window, lambda s: s.count(LAYER5, CANVAS) == 0)
    hidden.save_png(str(tmp_path / "texts_hidden.png"))
    assert hidden.count(LAYER5, CANVAS) == 0
    display.click(window, *LAYER5_VISIBLE)
    back = display.screenshot_when(window, lambda s: s.count(LAYER5, VDD_TEXT) > 20)
    assert back.count(LAYER5, VDD_CROSS) >= 4


def band(shot, box):
    x0, y0, x1, y1 = box
    return [shot.pixel(x, y) for y in range(y0, y1) for x in range(x0, x1)]


def test_labels_of_a_crowded_cell_do_not_overlap(display, viewer, tmp_path):
    # Six placements 5 points apart: each name would land on the first's.
    # Only the first placement's name shows there, as it does for one alone.
    alone = display.screenshot(viewer(1))
    crowd = display.screenshot(viewer(6))
    crowd.save_png(str(tmp_path / "crowd.png"))
    alone.save_png(str(tmp_path / "alone.png"))
    assert sum(1 for p in band(alone, LABELS) if min(p) > 150) > 10  # the labels are there
    assert band(crowd, LABELS) == band(alone, LABELS)


def grey(p):
    return max(p) - min(p) < 12 and min(p) > 120


def test_depth_zero_draws_the_placements_as_boxes(display, viewer, tmp_path):
    window = viewer()
    display.click(window, *SHOW_BOXES)  # the boxes the depth limit draws, not the instance outlines
    inside, nwell_only, edge = (500, 450), (700, 600), (400, 450)
    before = display.screenshot_when(window, lambda s: s.pixel(*inside) != s.pixel(*nwell_only))
    assert not grey(before.pixel(*edge))  # layer 2's own outline, bluish

    display.click(window, *DEPTH_LESS)  # every level (1) to 0
    after = display.screenshot_when(window, lambda s: s.pixel(*inside) == s.pixel(*nwell_only))
    after.save_png(str(tmp_path / "depth0.png"))
    assert after.pixel(*inside) == after.pixel(*nwell_only)  # cellA's fill is gone
    assert grey(after.pixel(*edge))                           # its box stands for it
    assert after.count(LAYER5, VDD_TEXT) > 20                 # the top cell's own texts stay


def settled(display, window, box):
    """A screenshot once the pixels in `box` stay the same across two screenshots in a row."""
    last = display.screenshot(window)
    for _ in range(100):
        time.sleep(0.1)
        shot = display.screenshot(window)
        if band(shot, box) == band(last, box):
            return shot
        last = shot
    return last


def test_pointer_moves_leave_the_picture_a_view_change_paints(display, viewer, tmp_path):
    # Frames that only move the pointer repaint the regions that changed (the
    # read-outs, the line naming what is under the pointer) and show the
    # boxes, labels and texts from what the view made once. After wandering
    # over placements, labels and texts, the window shows what a window
    # painted whole for the same view with the pointer at the same point
    # shows: one zoomed in there by three notches, after which the top
    # cell's box runs under the read-outs. The frame time differs between
    # the two: its read-out is left out.
    shown = (CANVAS[0], CANVAS[1], CANVAS[2], CANVAS[3] - 30)
    end = (430, 340)
    window = viewer(40)
    display.scroll(window, *end, 3)
    for at in [(300, 150), (410, 320), (520, 330), (780, 340), (600, 500), (450, 200), (405, 331), (230, 760), end]:
        display.move(window, *at)
        settled(display, window, shown)
    wandered = settled(display, window, shown)
    wandered.save_png(str(tmp_path / "wandered.png"))
    window = viewer(40)
    display.scroll(window, *end, 3)
    whole = settled(display, window, shown)
    whole.save_png(str(tmp_path / "whole.png"))
    assert sum(1 for p in band(whole, LABELS) if min(p) > 150) > 10  # the labels are there
    assert band(wandered, shown) == band(whole, shown)
