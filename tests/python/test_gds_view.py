"""The gds-view command: a summary of a GDSII file, the viewer opened on one,
and its errors, each one line with a non-zero exit."""
import os
import signal
import subprocess
import sys

import pytest

import gdsii as g
import hostile
import xwin

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared", "corpus")
TITLE = "GDS Layout Viewer (via Python)"
CELL_LIST = (0, 60, 195, 330)
SELECTED = (44, 76, 120)  # a selected row's button


def gds_view(*args, env=None):
    return subprocess.run([sys.executable, "-m", "gds_view", *args], capture_output=True, text=True,
                          env=env or os.environ, timeout=60)


@pytest.fixture
def small(tmp_path):
    box = [(0, 0), (10, 0), (10, 10), (0, 10), (0, 0)]
    path = tmp_path / "small.gds"
    path.write_bytes(g.library("small", [
        g.structure("via", g.boundary(3, box)),
        g.structure("inverter", g.boundary(1, box), g.boundary(1, box), g.boundary(3, box), g.sref("via", 5, 5)),
        g.structure("spare", g.boundary(300, box)),  # kept as 300, not its low eight bits
    ]))
    return str(path)


def test_info_reports_the_arrays_kept(tmp_path):
    path = tmp_path / "arrays.gds"
    path.write_bytes(g.library("arrays", [
        g.structure("leaf", g.boundary(1, [(0, 0), (10, 0), (10, 10), (0, 10), (0, 0)])),
        g.structure("top", g.aref("leaf", 3, 2, [(0, 0), (60, 0), (0, 40)]), g.aref("leaf", 1, 4, [(0, 0), (0, 0), (0, 80)]),
                    g.sref("leaf", 100, 100)),
    ]))
    done = gds_view("--info", str(path))
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[3:6] == ["top cells       1", "  top: (0, 0) to (0.11, 0.11) um",
                                             "arrays          2 kept (10 copies)"]
    assert done.stderr == ""  # kept, not dropped


def test_info_lists_cells_top_cells_layers_and_the_unit(small):
    done = gds_view("--info", small)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        f"file            {small}",
        "database unit   1000 per micrometre (1 nm)",
        "cells           3",
        "top cells       2",
        "  inverter: (0, 0) to (0.015, 0.015) um",
        "  spare: (0, 0) to (0.01, 0.01) um",
        "texts           0",
        "layer/datatype   shapes    texts",
        "           1/0        2        0",
        "           3/0        2        0",
        "         300/0        1        0",
    ]


def test_info_on_one_cell_lists_its_placements(tmp_path):
    path = tmp_path / "placed.gds"
    box = [(0, 0), (10, 0), (10, 10), (0, 10), (0, 0)]
    path.write_bytes(g.library("placed", [
        g.structure("leaf", g.boundary(1, box)),
        g.structure("top", g.boundary(2, box), g.sref("leaf", 100, 0), g.aref("leaf", 3, 2, [(0, 0), (60, 0), (0, 40)])),
    ]))
    done = gds_view("--info", str(path), "--cell", "top")
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[2:] == [
        "cell            top",
        "box             (0, 0) to (0.11, 0.03) um",
        "placements      2",
        "  leaf_0: leaf at (100, 0) R0",
        "  leaf_1: leaf at (0, 0) R0, 3 x 2 copies, steps (20, 0) and (0, 20)",
        "texts           0",
        "layer/datatype   shapes    texts",
        "           2/0        1        0",
    ]
    missing = gds_view("--info", str(path), "--cell", "tpo")
    assert missing.returncode == 1 and missing.stderr == f"gds-view: {path}: no cell named 'tpo'; close names: top\n"


def test_info_lists_datatypes_apart_and_counts_texts(tmp_path):
    path = tmp_path / "pins.gds"
    box = [(0, 0), (10, 0), (10, 10), (0, 10), (0, 0)]
    path.write_bytes(g.library("pins", [
        g.structure("cell", g.boundary(68, box, datatype=20), g.boundary(68, box, datatype=16),
                    g.boundary(733, box, datatype=5), g.text(68, "VDD", 5, 5, texttype=5),
                    g.text(68, "VSS", 5, 0, texttype=5)),
    ]))
    done = gds_view("--info", str(path))
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[5:] == [
        "texts           2",
        "layer/datatype   shapes    texts",
        "          68/5        0        2",
        "         68/16        1        0",
        "         68/20        1        0",
        "         733/5        1        0",
    ]


@pytest.mark.parametrize("case", ["missing", "dangling link", "link loop", "directory", "not GDSII", "no such cell",
                                  "no display"])
def test_errors_are_one_line_and_exit_non_zero(small, tmp_path, case):
    env = dict(os.environ)
    if case == "missing":
        args, want = [str(tmp_path / "none.gds")], f"gds-view: {tmp_path / 'none.gds'}: no such file"
    elif case == "dangling link":
        (tmp_path / "dangling.gds").symlink_to(tmp_path / "none.gds")
        args, want = [str(tmp_path / "dangling.gds")], f"gds-view: {tmp_path / 'dangling.gds'}: no such file"
    elif case == "link loop":
        (tmp_path / "a.gds").symlink_to(tmp_path / "b.gds")
        (tmp_path / "b.gds").symlink_to(tmp_path / "a.gds")
        args, want = [str(tmp_path / "a.gds")], f"gds-view: {tmp_path / 'a.gds'}: too many levels of symbolic links"
    elif case == "directory":
        args, want = [str(tmp_path)], f"gds-view: {tmp_path}: is a directory"
    elif case == "not GDSII":
        text = tmp_path / "notes.gds"
        text.write_text("not a stream file\n")
        args, want = [str(text)], f"gds-view: {text}: Failed to load GDS file: "
    elif case == "no such cell":
        args, want = [small, "--cell", "invertor"], f"gds-view: {small}: no cell named 'invertor'; close names: inverter"
    else:
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        args, want = [small], "gds-view: cannot open the viewer: "
    done = gds_view(*args, env=env)
    assert done.returncode == 1
    assert done.stdout == ""
    lines = done.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith(want), done.stderr


@pytest.mark.parametrize("case", ["window open", "reading a FIFO with no writer"])
def test_ctrl_c_ends_it_with_status_130_and_no_traceback(display, small, tmp_path, case):
    if case == "window open":
        path = small
    else:
        path = str(tmp_path / "fifo.gds")
        os.mkfifo(path)
    process = subprocess.Popen([sys.executable, "-m", "gds_view", path], env=display.env(), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    try:
        if case == "window open":
            display.wait_for_window(TITLE, process=process)
        else:
            xwin.wait_until_asleep(process.pid)  # in the FIFO's open()
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert (process.returncode, out, err) == (130, "", "")



def test_a_window_lost_from_outside_is_said_to_have_stopped_not_to_have_failed_to_open(display, small):
    process = subprocess.Popen([sys.executable, "-m", "gds_view", small], env=display.env(), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    try:
        window = display.wait_for_window(TITLE, process=process)
        display.screenshot_when(window, lambda shot: len(selected_rows(shot)) > 10, timeout=30)
        display.xdotool("windowclose", str(window))  # destroyed by another client
        out, err = process.communicate(timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert (process.returncode, out) == (1, "")
    lines = err.splitlines()
    assert len(lines) == 1 and lines[0].startswith("gds-view: the viewer stopped: the window was lost: "), err


def largest_corpus_file():
    found = [os.path.join(root, n) for root, _, names in os.walk(CORPUS) for n in names
             if n.endswith(".gds") and n != "hyt.gds"]
    return max(found, key=os.path.getsize) if found else None


def selected_rows(shot):
    """The rows of the cell list drawn in the selection's colour."""
    x0, y0, x1, y1 = CELL_LIST
    return {y for y in range(y0, y1) if shot.count(SELECTED, (x0, y, x1, y + 1), tolerance=8) > 10}


def shown_in_window(display, args, tmp_path, name):
    """The cell list's selected rows once gds-view with `args` shows its window."""
    with display.window_of([sys.executable, "-m", "gds_view", *args], TITLE) as (window, process):
        # The file's cell is listed and selected: its row is drawn in the
        # selection's colour (the view starts at the origin, as the viewer
        # always does, so the shapes may lie outside it).
        shot = display.screenshot_when(window, lambda s: len(selected_rows(s)) > 10, timeout=30)
        shot.save_png(str(tmp_path / name))
    assert process.returncode == 0, process.stderr.read()
    return selected_rows(shot)


def test_opens_a_real_design_in_the_viewer(display, tmp_path):
    path = largest_corpus_file()
    if path is None:
        pytest.skip("no corpus")
    first = shown_in_window(display, [path], tmp_path, "first-top-cell.png")
    assert len(first) > 10
    # --cell selects another cell: another row of the list.
    import _core
    library, _ = _core.read_gds_file(path)
    other = next(c.name for c in library.get_cells() if c.name != library.get_top_cells()[0].name)
    chosen = shown_in_window(display, [path, "--cell", other], tmp_path, "chosen-cell.png")
    assert len(chosen) > 10 and not (chosen & first)


def test_a_design_placing_a_failing_polygon_millions_of_times_opens_at_once(display, tmp_path):
    # Written parents first, the read places nothing yet; selecting the top
    # cell meets 4^12 placed copies of the star that fails to triangulate,
    # which the viewer counts rather than rebuilds, and says so in a hundred
    # lines and one that counts the rest.
    path = tmp_path / "stars.gds"
    path.write_bytes(hostile.failing_stars(12, parents_first=True))
    no_ear = "triangulation failed: no ear found. polygon might be self-intersecting."
    with display.window_of([sys.executable, "-m", "gds_view", str(path)], TITLE, timeout=60) as (window, process):
        pass
    assert process.returncode == 0
    lines = process.stderr.read().splitlines()
    # The star once as it is read, then a hundred lines and the count per
    # selection of the top cell (gds-view selects it as the window opens).
    selection = [no_ear] * 100 + [f'Warning: {4 ** 12 - 100} more "{no_ear}" lines not shown']
    assert lines[0] == no_ear and len(lines) > 1 and lines[1:] == selection * ((len(lines) - 1) // 101), lines[-3:]


# ---------------------------------------------------------------- opening on the design

CANVAS = (205, 0, 895, 800)  # between the side panels, at the window's 1200 x 800
BACKGROUND = (18, 18, 20)
SRAM = os.path.join(CORPUS, "ihp_sg13g2", "ihp-sg13g2", "libs.ref", "sg13g2_sram", "gds",
                    "RM_IHPSG13_1P_256x8_c3_bm_bist.gds")


def coloured(shot, box=CANVAS):
    """How many pixels in the box show a layer's colour: neither the background, nor the grey of the grid and
    the labels."""
    x0, y0, x1, y1 = box
    n = 0
    for y in range(int(y0), int(y1)):
        row = shot.data[3 * (y * shot.width + int(x0)):3 * (y * shot.width + int(x1))]
        for i in range(0, len(row), 3):
            r, g_, b = row[i], row[i + 1], row[i + 2]
            n += max(r, g_, b) - min(r, g_, b) > 6
    return n


def test_opens_on_the_design_not_on_an_empty_bookkeeping_cell(display, tmp_path):
    # The empty structure sorts first by name and comes first by id; the
    # design lies far from the origin, where the view at the start would not
    # show it.
    far = 5_000_000
    square = [(0, 0), (800, 0), (800, 800), (0, 800), (0, 0)]
    path = tmp_path / "context.gds"
    path.write_bytes(g.library("context", [
        g.structure("$$$CONTEXT_INFO$$$"),
        g.structure("leaf", g.boundary(5, square)),
        g.structure("top", g.aref("leaf", 4, 3, [(far, far), (far + 4000, far), (far, far + 3000)])),
    ]))
    with display.window_of([sys.executable, "-m", "gds_view", str(path)], TITLE) as (window, process):
        shot = display.screenshot_when(window, lambda s: len(selected_rows(s)) > 10 and coloured(s) > 5000,
                                       timeout=30)
        shot.save_png(str(tmp_path / "context.png"))
    assert process.returncode == 0, process.stderr.read()
    rows = selected_rows(shot)
    assert rows and min(rows) > CELL_LIST[1] + 60  # the third row, "top", not "$$$CONTEXT_INFO$$$" or "leaf"
    assert coloured(shot) > 5000


def sram_view(display, tmp_path, check):
    if not os.path.exists(SRAM):
        pytest.skip("no corpus")
    with display.window_of([sys.executable, "-m", "gds_view", SRAM], TITLE) as (window, process):
        check(window)
    assert process.returncode == 0, process.stderr.read()


def test_a_memory_macro_opens_fitted_and_f_fits_it_again(display, tmp_path):
    def check(window):
        # No wheel notch: the first view shows the macro.
        first = display.screenshot_when(window, lambda s: coloured(s) > 100_000, timeout=30)
        first.save_png(str(tmp_path / "sram-first.png"))
        shown = coloured(first)
        assert shown > 100_000
        display.drag(window, (230, 300), (880, 780), button=3)  # the macro all but off the canvas
        away = display.screenshot_when(window, lambda s: coloured(s) < shown / 3)
        away.save_png(str(tmp_path / "sram-away.png"))
        assert coloured(away) < shown / 3
        display.xdotool("key", "f")
        back = display.screenshot_when(window, lambda s: abs(coloured(s) - shown) < shown / 50)
        back.save_png(str(tmp_path / "sram-fitted-again.png"))
        assert abs(coloured(back) - shown) < shown / 50
    sram_view(display, tmp_path, check)


# The macro's box is (0, -225)-(236800, 74100); its two bit matrices, arrays
# of arrays of bit cells, lie at (1460, 37040)-(91680, 74100) and (145120,
# 37040)-(235340, 74100). Fitted into the canvas with a margin of 20 points,
# each is about 250 x 100 points.
def on_screen(x, y):
    scale = min((CANVAS[2] - CANVAS[0] - 40) / 236800, (CANVAS[3] - CANVAS[1] - 40) / 74325)
    return ((CANVAS[0] + CANVAS[2]) / 2 + (x - 118400) * scale, (CANVAS[1] + CANVAS[3]) / 2 - (y - 36937.5) * scale)


def warm(shot, box):
    """Pixels in the box whose red is well above their blue: the pinks and oranges of the bit cells' layers.
    A matrix's own shapes (its supply stripes) are blue-grey."""
    x0, y0, x1, y1 = (int(v) for v in box)
    n = 0
    for y in range(y0, y1):
        row = shot.data[3 * (y * shot.width + x0):3 * (y * shot.width + x1)]
        n += sum(1 for i in range(0, len(row), 3) if row[i] > row[i + 2] + 40)
    return n


# Every copy drawn, the bit cells' colours cover about a third of each
# matrix (32 % with the arrays exploded into single placements); the first
# copy of each array alone, under 1 %.
@pytest.mark.parametrize("matrix", [(1460, 37040, 91680, 74100), (145120, 37040, 235340, 74100)],
                         ids=["left", "right"])
def test_a_memory_macro_shows_its_bit_arrays(display, tmp_path, matrix):
    x0, y0 = on_screen(matrix[0], matrix[3])
    x1, y1 = on_screen(matrix[2], matrix[1])
    inner = (x0 + 10, y0 + 10, x1 - 10, y1 - 10)
    area = (inner[2] - inner[0]) * (inner[3] - inner[1])

    above = (CANVAS[0], 40, CANVAS[2], on_screen(0, 74100)[1] - 5)  # below the grid's label

    def check(window):
        display.screenshot_when(window, lambda s: coloured(s) > 100_000, timeout=30)
        shot = display.screenshot_when(window, lambda s: warm(s, inner) > area / 6, timeout=5)
        shot.save_png(str(tmp_path / "sram-bits.png"))
        assert coloured(shot, above) == 0  # fitted: nothing above the macro
        assert warm(shot, inner) > area / 6
    sram_view(display, tmp_path, check)


def test_names_are_shown_escaped_and_cut(tmp_path):
    path = tmp_path / "names.gds"
    forged = "top\nfile            forged\x1b[2J"
    long = "x" * 65000
    box = [(0, 0), (10, 0), (10, 10), (0, 10), (0, 0)]
    path.write_bytes(g.library("names", [g.structure(forged, g.boundary(1, box), g.sref(long, 0, 0)),
                                         g.structure(long, g.boundary(1, box))]))
    done = gds_view("--info", str(path))
    assert done.returncode == 0, done.stderr
    assert "\x1b" not in done.stdout and "forged\n" not in done.stdout
    assert "  top\\nfile            forged\\x1b[2J: " in done.stdout
    assert max(len(line) for line in done.stdout.splitlines()) < 300
    done = gds_view("--info", str(path), "--cell", long + "y")
    assert done.returncode == 1 and len(done.stderr) < 600 and "(65001 characters)" in done.stderr
