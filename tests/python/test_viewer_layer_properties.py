"""A PDK's standard cell in the viewer with the PDK's layer properties file, driven from outside under a private X
server: the layer list names each layer and datatype apart in the file's order and colours, and the canvas draws
each layer's fill pattern tiled on the screen grid, in the file's colours."""
import os
import sys

import pytest

import _core
import xwin

SHARED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared")
CELL = os.path.join(SHARED, "corpus", "sky130_fd_sc_hd", "cells", "inv", "sky130_fd_sc_hd__inv_2.gds")
LYP = os.path.join(SHARED, "layer-properties", "sky130hd.lyp")
TITLE = "GDS Layout Viewer (via Python)"
SWATCHES = (0, 230, 30, 800)  # the left edge of the layer list, where its swatches are
CANVAS = (205, 0, 895, 800)   # between the two side panels


@pytest.fixture(scope="module")
def sky130():
    if not (os.path.exists(CELL) and os.path.exists(LYP)):
        pytest.skip("no sky130 cell or layer properties")
    technology = _core.Technology()
    technology.load_layer_properties(LYP)
    library, _ = _core.read_gds_file(CELL, lossless=True)
    (top,) = library.get_top_cells()
    used = {(layer.layer, layer.datatype) for layer in top.get_layers()}
    # The cell's layers as the file lists them.
    defs = [d for d in technology.get_layer_defs() if (d.layer_id.layer, d.layer_id.datatype) in used]
    return {(d.layer_id.layer, d.layer_id.datatype): d for d in defs}, [(d.layer_id.layer, d.layer_id.datatype) for d in defs]


@pytest.fixture(scope="module")
def shown(display, sky130, tmp_path_factory):
    """The window's screenshot once the cell is drawn, saved for a person to look at."""
    defs, _ = sky130
    met1 = defs[68, 20].style
    blue = (met1.r, met1.g, met1.b)
    argv = [sys.executable, "-m", "gds_view", CELL, "--layers", LYP]
    with display.window_of(argv, TITLE) as (window, process):
        shot = display.screenshot_when(window, lambda s: s.count(blue, CANVAS) > 500, timeout=30)
        path = tmp_path_factory.mktemp("lyp") / "sky130-inv-with-lyp.png"
        shot.save_png(str(path))
        print("screenshot:", path)
    assert process.returncode == 0, process.stderr.read()
    return shot


def frame_colour(d):
    return d.style.frame_color or (d.style.r, d.style.g, d.style.b)


def test_the_layer_list_shows_each_datatype_in_the_files_order_and_colours(sky130, shown):
    defs, order = sky130
    frames = [tuple(frame_colour(defs[pair])) for pair in order]
    # Where each layer's swatch frame is in the list; layers sharing a frame colour cannot be told apart this way.
    x0, y0, x1, y1 = SWATCHES
    found = {}
    for pair, colour in zip(order, frames):
        if frames.count(colour) > 1:
            continue
        rows = [y for y in range(y0, y1) if any(shown.pixel(x, y) == colour for x in range(x0, x1))]
        if len(rows) >= 10:  # a swatch's frame is 15 rows high
            found[pair] = sum(rows) / len(rows)
    # The drawing and pin datatypes of metal 1 are rows of their own, each in its own colours.
    assert (68, 20) in found and (68, 16) in found, found
    assert abs(found[68, 20] - found[68, 16]) >= 15
    # Top to bottom as the file lists them.
    listed = [pair for pair in order if pair in found]
    assert sorted(listed, key=found.get) == listed
    assert len(listed) >= 8


def runs(pixels, x, y):
    """The lengths of the runs of `pixels` through (x, y) across and down."""
    def run(dx, dy):
        n = 1
        while (x + n * dx, y + n * dy) in pixels:
            n += 1
        m = 1
        while (x - m * dx, y - m * dy) in pixels:
            m += 1
        return n + m - 1
    return run(1, 0), run(0, 1)


@pytest.mark.parametrize("pair", [(68, 20), (68, 16), (64, 20)])
def test_the_canvas_draws_the_files_patterns_on_the_screen_grid(sky130, shown, pair):
    defs, _ = sky130
    style = defs[pair].style
    rows = style.stipple
    assert rows, "the file gives this layer a pattern"
    width, height = len(rows[0]), len(rows)
    colour = (style.r, style.g, style.b)
    x0, y0, x1, y1 = CANVAS
    same = {(x, y) for y in range(y0, y1) for x in range(x0, x1) if shown.pixel(x, y) == colour}
    on = {(x, y) for x, y in same if rows[y % height][x % width] == "*"}
    assert len(on) > 100, (pair, len(same))
    # Off the pattern (repeated from the window's corner) the colour shows only on outlines: on the rows and
    # columns where it runs along a shape's side (layers on top may cut that run into pieces). A pattern out of
    # step would put most of its pixels elsewhere.
    lines = [runs(same, *p) for p in same]
    outline_rows = {y for (x, y), (across, _) in zip(same, lines) if across >= 6}
    outline_columns = {x for (x, y), (_, down) in zip(same, lines) if down >= 6}
    stray = [(x, y) for x, y in same - on if y not in outline_rows and x not in outline_columns]
    assert len(stray) <= len(on) // 100, stray[:10]


def test_without_the_file_the_cell_shows_in_the_default_look(display, sky130, tmp_path):
    defs, _ = sky130
    met1 = defs[68, 20].style
    argv = [sys.executable, "-m", "gds_view", CELL]
    with display.window_of(argv, TITLE) as (window, process):
        # Drawn: the grid's origin line shows, the cell's outline white over it.
        shot = display.screenshot_when(window, lambda s: s.count((255, 255, 255), CANVAS) > 500, timeout=30)
        shot.save_png(str(tmp_path / "sky130-inv-default-look.png"))
    assert process.returncode == 0, process.stderr.read()
    # None of the file's colours: it was not asked for.
    assert shot.count((met1.r, met1.g, met1.b), CANVAS) == 0


def test_a_properties_file_that_cannot_be_read_is_one_line_and_status_1(tmp_path):
    import subprocess
    bad = tmp_path / "bad.lyp"
    bad.write_text("<not-layer-properties/>")
    for path in (str(tmp_path / "missing.lyp"), str(bad)):
        done = subprocess.run([sys.executable, "-m", "gds_view", CELL, "--layers", path], capture_output=True,
                              text=True, timeout=60)
        assert done.returncode == 1
        lines = done.stderr.splitlines()
        assert len(lines) == 1 and lines[0].startswith("gds-view: Failed to load layer properties: " + path), lines
