"""Files whose hierarchy makes a walk of every placement endless
(tests/python/hostile.py): arrays of arrays whose copies are all large and
distinct (also below a cycle, whose cells are counted placement by
placement), and arrays whose copies straddle the line where coordinates
wrap.
gds-view shows them: its window draws a first frame and waits for input, a
notch of the wheel draws again, its memory stays bounded and Ctrl+C closes
it; a picture of them is written. What was not reached is shown as boxes,
and a note over the layout says so. Each run is a process of its own,
killed past a generous timeout or memory limit; the times themselves are
bench/viewer_hostile_window.py's."""
import os
import resource
import subprocess
import sys

import pytest

import gdsii as g
import hostile
import hostile_window
from test_pictures import BACKGROUND, read_png

TIMEOUT = 60  # seconds: far beyond what each step takes, far below a walk of every copy
MEMORY = 1536 * 2**20  # bytes: a window on any of these files holds a few hundred megabytes
NOTE = (255, 190, 60)  # the colour of the note over a layout drawn in part

FILES = {
    "nested 3": lambda: hostile.nested_arrays(3),
    "nested 4": lambda: hostile.nested_arrays(4),
    "nested 6": lambda: hostile.nested_arrays(6),
    "nested 6 under a cycle": lambda: hostile.nested_arrays(6, cycle=True),
    "wrap 1": lambda: hostile.wrapping_array(1),
    "wrap 6": lambda: hostile.wrapping_array(6),
}


@pytest.fixture(params=FILES)
def hostile_file(request, tmp_path):
    path = tmp_path / (request.param.replace(" ", "") + ".gds")
    path.write_bytes(FILES[request.param]())
    return path


def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (4 * MEMORY, 4 * MEMORY))


def shows_note(rows):
    """Whether the top rows hold the note's colour (its glyphs are smoothed: near it)."""
    return any(abs(r - NOTE[0]) < 40 and abs(g - NOTE[1]) < 40 and abs(b - NOTE[2]) < 40
               for row in rows[:40] for r, g, b in row)


def test_a_picture_is_written_in_bounded_time_and_memory(hostile_file, tmp_path):
    out = tmp_path / "out.png"
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    # The address space, not the resident set, is limited: four times the
    # window's allowance leaves room for what the interpreter maps and never touches.
    done = subprocess.run([sys.executable, "-m", "gds_view", str(hostile_file), "--png", str(out), "--size", "400x300"],
                          capture_output=True, text=True, env=env, timeout=TIMEOUT, preexec_fn=limit_memory)
    assert done.returncode == 0, done.stderr[-2000:]
    width, height, rows = read_png(out)
    assert (width, height) == (400, 300)
    # The squares, or what stands for the copies not reached, below the note
    # (a cycle's box is not the box of what it draws: not always in the middle).
    assert sum(pixel != BACKGROUND for row in rows[40:] for pixel in row) > width * height // 10
    assert shows_note(rows)


def test_an_ordinary_file_draws_without_the_note(tmp_path):
    # 4 levels of 10 x 10 arrays side by side: 10^8 squares, summarised array by array.
    cells = [g.structure("B0", g.boundary(1, [(0, 0), (8, 0), (8, 8), (0, 8), (0, 0)]))]
    for level in range(1, 5):
        pitch = 10 ** level
        cells.append(g.structure(f"B{level}", g.aref(f"B{level - 1}", 10, 10, [(0, 0), (10 * pitch, 0), (0, 10 * pitch)])))
    path = tmp_path / "ordinary.gds"
    path.write_bytes(g.library("ordinary", cells))
    out = tmp_path / "out.png"
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    done = subprocess.run([sys.executable, "-m", "gds_view", str(path), "--png", str(out), "--size", "400x300"],
                          capture_output=True, text=True, env=env, timeout=TIMEOUT)
    assert done.returncode == 0, done.stderr[-2000:]
    _, _, rows = read_png(out)
    assert not shows_note(rows)


def test_the_window_draws_waits_zooms_and_closes_on_ctrl_c(display, hostile_file):
    seen = hostile_window.view(display, hostile_file, env={"PYTHONPATH": os.environ.get("PYTHONPATH", "")},
                               timeout=TIMEOUT, memory_limit=MEMORY)
    assert seen.first_frame is not None, seen.stderr[-2000:]
    assert seen.notch is not None
    assert seen.peak <= MEMORY, seen.peak
    assert seen.closed_by_ctrl_c and seen.returncode == 130, (seen.returncode, seen.stderr[-2000:])
    # The note at the top of the canvas, between the side panels.
    assert seen.shot.count(NOTE, (200, 0, seen.shot.width - 300, 40), tolerance=40) > 20
