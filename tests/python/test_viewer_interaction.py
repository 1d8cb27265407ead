"""The viewer driven as a person drives it: pointer and keyboard events from
outside the process, screenshots checked by pixels. The design has two cells:
"top" (an L of metal1 and two placed vias) and "via" (a square on layer 2).
The widgets are clicked where the window reports them to be; positions on
the canvas are those of the view, which opens with the world origin at
(400, 300), 0.1 points per unit."""
import subprocess
import sys
import time
from types import SimpleNamespace

import pytest

import demo_design
import widget_report
import xwin

TITLE = "GDS Layout Viewer (via Python)"
METAL1 = (40, 90, 200)  # outline of the L on metal1 (its fill style only outlines polygons)
CANVAS = (205, 0, 895, 800)

# The left panel's widgets, by the names the window reports them under.
ROW_TOP, ROW_VIA = "cell:top", "cell:via"
FILTER_FIELD = "filter"
SHOW_ORIGINS = "toggle:Show Instance Origins"
METAL1_VISIBLE = "layer:m1"  # its check box is labelled with the style's name

# The design shown as launch_viewer shows it (its one top cell, not fitted),
# reporting where the widgets are to the descriptor named on the command line.
SCRIPT = "import sys\nimport _core\nfrom _core import *\n" + demo_design.source(demo_design.TWO_VIAS) + \
    "_core._launch_viewer_on(design, 'top', False, report=int(sys.argv[1]))\n"


@pytest.fixture
def viewer(display):
    report = widget_report.WidgetReport()
    process = subprocess.Popen([sys.executable, "-c", SCRIPT, str(report.write_fd)], env=display.env(),
                               pass_fds=(report.write_fd,), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    report.close_write_end()
    try:
        w = display.wait_for_window(TITLE, process=process)
        display.screenshot_when(w, lambda shot: shot.count(METAL1, CANVAS) > 100)
        report.settle()
        yield SimpleNamespace(window=w, widgets=report)
        display.close_window(w)
        process.wait(timeout=20)
    finally:
        if process.poll() is None:
            process.kill()
    assert process.returncode == 0, process.stderr.read()


@pytest.fixture
def window(viewer):
    return viewer.window


@pytest.fixture
def widgets(viewer):
    return viewer.widgets


# Layer 2 has no definition: its default colour (200, 200, 240) filled at 30 % over the canvas background.
VIA_FILL = (73, 73, 86)


def test_clicking_a_cell_in_the_list_selects_it(display, window, widgets, tmp_path):
    before = display.screenshot(window)
    assert before.count(METAL1, CANVAS) > 100
    display.click(window, *widgets.centre(ROW_VIA))
    after = display.screenshot_when(window, lambda shot: shot.count(METAL1, CANVAS) == 0)
    after.save_png(str(tmp_path / "via.png"))
    assert after.count(METAL1, CANVAS) == 0  # "top" and its L are gone: "via" is shown alone
    display.click(window, *widgets.centre(ROW_TOP))
    back = display.screenshot_when(window, lambda shot: shot.count(METAL1, CANVAS) > 100)
    assert back.count(METAL1, CANVAS) == before.count(METAL1, CANVAS)


def test_unticking_a_layer_hides_its_colour(display, window, widgets):
    display.click(window, *widgets.centre(METAL1_VISIBLE))
    shot = display.screenshot_when(window, lambda s: s.count(METAL1, CANVAS) == 0)
    assert shot.count(METAL1, CANVAS) == 0
    display.click(window, *widgets.centre(METAL1_VISIBLE))
    assert display.screenshot_when(window, lambda s: s.count(METAL1, CANVAS) > 100).count(METAL1, CANVAS) > 100


def test_show_instance_origins_off_leaves_the_cells_own_shapes(display, window, widgets, tmp_path):
    before = display.screenshot(window)
    vias = before.count(VIA_FILL, CANVAS, tolerance=6)
    assert vias > 100
    display.click(window, *widgets.centre(SHOW_ORIGINS))
    after = display.screenshot_when(window, lambda s: s.count(VIA_FILL, CANVAS, tolerance=6) < vias / 10)
    after.save_png(str(tmp_path / "no_origins.png"))
    assert after.count(VIA_FILL, CANVAS, tolerance=6) < vias / 10
    assert after.count(METAL1, CANVAS) > 100  # the cell's own L stays


def test_the_filter_narrows_the_list(display, window, widgets, tmp_path):
    # The two rows, "top" above "via".
    (top_x0, top_y0, top_x1, _), (via_x0, _, via_x1, via_y1) = widgets.rect(ROW_TOP), widgets.rect(ROW_VIA)
    list_area = (min(top_x0, via_x0), top_y0, max(top_x1, via_x1), via_y1)
    before = display.screenshot(window)
    selected = before.pixel(*widgets.centre(ROW_TOP))  # the selected row's button colour
    display.click(window, *widgets.centre(FILTER_FIELD))
    display.xdotool("type", "--delay", "30", "VI")
    after = display.screenshot_when(window, lambda s: s.count(selected, list_area) < before.count(selected, list_area) / 4)
    after.save_png(str(tmp_path / "filtered.png"))
    # "top" no longer matches, so no row is drawn as selected; "via" moved up into its place.
    assert after.count(selected, list_area) < before.count(selected, list_area) / 4


def test_right_drag_pans_and_the_wheel_zooms_about_the_pointer(display, window):
    origin_x = 400  # the world origin's vertical line at the start
    grey = (80, 80, 80)
    row = 650  # between horizontal grid lines
    assert display.screenshot(window).pixel(origin_x, row) == grey
    display.drag(window, (700, 500), (740, 530), button=3)
    moved = display.screenshot_when(window, lambda s: s.pixel(origin_x + 40, row) == grey)
    assert moved.pixel(origin_x + 40, row) == grey
    # Zooming in about a point on the origin's line keeps the line where it is.
    display.scroll(window, origin_x + 40, 600, 10)
    zoomed = display.screenshot_when(window, lambda s: s.pixel(origin_x + 40, row) == grey, timeout=3)
    assert zoomed.pixel(origin_x + 40, row) == grey


def origin_columns(shot, row):
    """Where the origin's vertical line (two points wide, grey 80) crosses a row of the canvas."""
    return [x for x in range(CANVAS[0], CANVAS[2]) if shot.pixel(x, row) == (80, 80, 80)]


def test_f_fits_the_cell_but_not_while_typing_in_the_filter(display, window, widgets, tmp_path):
    row = 780  # below the L once it is fitted
    start = display.screenshot(window)
    assert 400 in origin_columns(start, row)  # the view opens with the origin at (400, 300)
    display.click(window, *widgets.centre(FILTER_FIELD))
    display.xdotool("type", "--delay", "30", "f")
    time.sleep(0.5)
    typed = display.screenshot(window)
    assert 400 in origin_columns(typed, row)  # the "f" went into the filter
    assert typed.count(METAL1, CANVAS) == start.count(METAL1, CANVAS)
    display.click(window, *(700, 700))  # on the canvas: the field lets go of the keys
    display.xdotool("key", "f")
    # "top" is 2000 x 2000 units: fitted into the 690 x 800 canvas with a
    # margin of 20 points, 650 points square around the canvas's centre
    # (550, 400), which puts the origin at (225, 725).
    fitted = display.screenshot_when(window, lambda s: any(abs(x - 225) <= 1 for x in origin_columns(s, row)))
    fitted.save_png(str(tmp_path / "fitted.png"))
    assert any(abs(x - 225) <= 1 for x in origin_columns(fitted, row))
    assert fitted.count(METAL1, CANVAS) > 2 * start.count(METAL1, CANVAS)
