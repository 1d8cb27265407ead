"""The gds-view command: a summary of a GDSII file, the viewer opened on one,
and its errors, each one line with a non-zero exit."""
import os
import subprocess
import sys

import pytest

import gdsii as g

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
        g.structure("spare", g.boundary(300, box)),  # layer 300 is layer 44
    ]))
    return str(path)


def test_info_lists_cells_top_cells_layers_and_the_unit(small):
    done = gds_view("--info", small)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        f"file            {small}",
        "database unit   1000 per micrometre (1 nm)",
        "cells           3",
        "top cells       inverter, spare",
        "layer   shapes",
        "    1        2",
        "    3        2",
        "   44        1",
    ]


@pytest.mark.parametrize("case", ["missing", "directory", "not GDSII", "no such cell", "no display"])
def test_errors_are_one_line_and_exit_non_zero(small, tmp_path, case):
    env = dict(os.environ)
    if case == "missing":
        args, want = [str(tmp_path / "none.gds")], f"gds-view: {tmp_path / 'none.gds'}: no such file"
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
