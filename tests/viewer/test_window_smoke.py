"""End-to-end tests of the viewer's toolkit layer: viewer_smoke in a real window on a private X server (Xvfb, Mesa's
software OpenGL), checked by the pixels it shows, the input it reports and how it ends.

VIEWER_SMOKE names the built viewer_smoke (build/viewer/viewer_smoke); without it, or without Xvfb, the tests skip
and say why. Screenshots of failing checks are kept in the test's temporary directory.
"""

import math
import os
import queue
import re
import signal
import subprocess
import threading
import time

import pytest

import xwin  # tests/support, on the import path through pyproject.toml's pytest settings

SMOKE = os.environ.get("VIEWER_SMOKE")
TITLE = "viewer smoke"

pytestmark = pytest.mark.skipif(
    not SMOKE or not os.access(SMOKE, os.X_OK),
    reason="VIEWER_SMOKE does not name an executable viewer_smoke (got %r)" % SMOKE)

# The demo canvas as smoke_main.cpp draws it at zoom 1, relative to the canvas centre (the world origin).
GRID_GREY, AXIS_GREY, WHITE = (40, 40, 40), (80, 80, 80), (255, 255, 255)
MESH_OFFSET, MESH_COLUMNS, MESH_ROWS = (-330, 60), 250, 200  # one-point quads, 4 vertices each: 200,000 vertices
MESH_BLUE, MESH_ORANGE, ORANGE_FROM_ROW = (40, 150, 230), (240, 150, 40), 150
LABEL_BOX = (10, 10, 110, 26)  # from the canvas's top-left corner: "Grid: 1 µm", monospace 12
# Outlines of 40,000 points, more than one draw reservation holds: a wave 2 points wide from (-330, -60), 320 long
# and 15 high; a disc of radius 45 about (250, -40), filled and outlined 2 points wide.
WAVE_BOX, WAVE_COLOUR = (-330, -80, -10, -40), (100, 220, 255)
DISC_CENTRE, DISC_RADIUS, DISC_FILL, DISC_STROKE = (250, -40), 45, (110, 70, 170), (255, 140, 200)


@pytest.fixture(scope="module")
def xdisplay():
    try:
        display = xwin.start_xvfb()
    except xwin.XvfbError as error:
        pytest.skip("no X server for the window tests: %s" % error)
    yield display
    display.stop()


class Smoke:
    """viewer_smoke running on a display, its standard output gathered line by line."""

    def __init__(self, display, *args):
        self.display = display
        self.process = subprocess.Popen([SMOKE, *args], env=display.env(), stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))

    def wait_for(self, pattern, timeout=10.0):
        """The match of the first new output line matching pattern; earlier lines are kept in `seen`."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError("viewer_smoke printed no line matching %r; it printed %r" % (pattern, self.seen))
            self.seen.append(line)
            match = re.fullmatch(pattern, line)
            if match:
                return match

    def after(self, window, gesture):
        """Runs gesture(), then takes the pointer out of the window and returns what was printed up to "pointer
        out". The app handles input in order, so once it reports the pointer gone it has handled the gesture, however
        long its frames take; no waiting for quiet."""
        start = len(self.seen)
        gesture()
        self.display.move_to_screen(1500, 950)  # the window is 1200 × 800 at the top-left corner
        self.wait_for("pointer out", timeout=30)
        return [line for line in self.seen[start:] if not line.startswith("pointer ")]

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


@pytest.fixture
def smoke(xdisplay):
    runs = []

    def start(*args):
        run = Smoke(xdisplay, *args)
        runs.append(run)
        return run

    yield start
    for run in runs:
        run.stop()


def open_window(smoke, *args):
    """Starts viewer_smoke with `args` and returns (run, window id, canvas rectangle) once its first frames are on
    screen."""
    run = smoke(*args)
    window = run.display.wait_for_window(TITLE, process=run.process)
    x0, y0, x1, y1 = (float(v) for v in run.wait_for(r"canvas (\S+) (\S+) (\S+) (\S+)").groups())
    return run, window, (x0, y0, x1, y1)


def settled_screenshot(display, window, timeout=10.0):
    """A screenshot once two taken a quarter of a second apart agree: the frames that follow an input (a few, each
    well under that with software OpenGL) are all on screen."""
    deadline = time.monotonic() + timeout
    previous = display.screenshot(window)
    while True:
        time.sleep(0.25)
        shot = display.screenshot(window)
        if shot.data == previous.data and any(shot.data):
            return shot
        if time.monotonic() > deadline:
            return shot
        previous = shot


def centre_of(canvas):
    x0, y0, x1, y1 = canvas
    return x0 + (x1 - x0) / 2, y0 + (y1 - y0) / 2


def mesh_box(canvas, pan=(0, 0)):
    cx, cy = centre_of(canvas)
    left, top = int(cx + MESH_OFFSET[0] + pan[0]), int(cy + MESH_OFFSET[1] + pan[1])
    return left, top, left + MESH_COLUMNS, top + MESH_ROWS


def keep(shot, tmp_path, name):
    path = tmp_path / name
    shot.save_png(str(path))
    return path


def test_canvas_shows_grid_label_and_every_vertex_of_a_large_mesh(smoke, tmp_path):
    run, window, canvas = open_window(smoke)
    shot = settled_screenshot(run.display, window)
    where = keep(shot, tmp_path, "canvas.png")
    x0, y0, x1, y1 = canvas

    # Grid lines one point wide and the two-point axes keep their exact colours.
    assert shot.count(GRID_GREY, canvas) > 5000, where
    assert shot.count(AXIS_GREY, canvas) > 2000, where
    cx, cy = centre_of(canvas)
    axis_column = shot.count(AXIS_GREY, (cx - 1, y0, cx + 1, y1))
    assert axis_column > 0.6 * 2 * (y1 - y0), where  # the vertical axis: two pixel columns, mostly uncovered

    # The scale label: white stems (within anti-aliasing) where it belongs, none in the margin below it.
    lx0, ly0, lx1, ly1 = LABEL_BOX
    assert shot.count(WHITE, (x0 + lx0, y0 + ly0, x0 + lx1, y0 + ly1), tolerance=25) >= 20, where
    assert shot.count(WHITE, (x0, y0 + 30, x0 + 10, y1), tolerance=25) == 0, where

    # 200,000 vertices only draw completely when the renderer honours vertex offsets: every pixel of the mesh's
    # 250 × 200 box has its colour, up to the last quad.
    left, top, right, bottom = mesh_box(canvas)
    orange_rows = MESH_ROWS - ORANGE_FROM_ROW
    assert shot.count(MESH_BLUE, (left, top, right, top + ORANGE_FROM_ROW)) == MESH_COLUMNS * ORANGE_FROM_ROW, where
    assert shot.count(MESH_ORANGE, (left, top + ORANGE_FROM_ROW, right, bottom)) == MESH_COLUMNS * orange_rows, where
    assert shot.pixel(right - 1, bottom - 1) == MESH_ORANGE, where
    assert shot.pixel(right, bottom) != MESH_ORANGE, where  # and not beyond


def test_outlines_longer_than_one_draw_reservation(smoke, tmp_path):
    run, window, canvas = open_window(smoke)
    shot = settled_screenshot(run.display, window)
    where = keep(shot, tmp_path, "outlines.png")
    cx, cy = centre_of(canvas)
    # The wave all along: in each eighth of its length, at least a pixel of its colour in most columns.
    x0, y0, x1, y1 = WAVE_BOX
    step = (x1 - x0) / 8
    for k in range(8):
        band = (cx + x0 + k * step, cy + y0, cx + x0 + (k + 1) * step, cy + y1)
        assert shot.count(WAVE_COLOUR, band) >= 0.8 * step, (k, where)

    # The disc whole: fill and outline in each quarter, and its fill colour nowhere else (a stray triangle from
    # wrapped vertex numbers would put it elsewhere).
    dx, dy = cx + DISC_CENTRE[0], cy + DISC_CENTRE[1]
    r = DISC_RADIUS
    inside = math.pi * (r - 1) ** 2  # the fill, inside the stroke's inner half
    total = 0
    for qx, qy in ((0, 0), (1, 0), (0, 1), (1, 1)):
        quarter = (dx - r - 2 + qx * (r + 2), dy - r - 2 + qy * (r + 2), dx + qx * (r + 3), dy + qy * (r + 3))
        fill = shot.count(DISC_FILL, quarter)
        assert 0.9 * inside / 4 <= fill <= math.pi * r * r / 4, (qx, qy, fill, where)
        assert shot.count(DISC_STROKE, quarter) >= 0.7 * math.pi * r / 2, (qx, qy, where)
        total += fill
    assert shot.count(DISC_FILL, canvas) == total, where
    assert shot.pixel(int(dx), int(dy)) == DISC_FILL, where


@pytest.mark.parametrize("button, name, pans", [(3, "right", True), (2, "middle", True), (1, "left", False)])
def test_dragging_on_the_canvas(smoke, tmp_path, button, name, pans):
    run, window, canvas = open_window(smoke)
    before = settled_screenshot(run.display, window)
    cx, cy = centre_of(canvas)
    start = (cx + 150, cy - 150)  # on empty grid
    lines = run.after(window, lambda: run.display.drag(window, start, (start[0] + 40, start[1] + 30), button=button))
    drags = [tuple(float(v) for v in line.split()[1:]) for line in lines if line.startswith("drag ")]
    after = settled_screenshot(run.display, window)
    where = keep(after, tmp_path, "after-%s-drag.png" % name)
    if not pans:
        assert drags == [], lines
        assert after.data == before.data, where
        return
    assert (sum(d[0] for d in drags), sum(d[1] for d in drags)) == (40, 30), lines
    # The canvas follows: the mesh's far corner is 40 right and 30 down, and its old place is no longer orange.
    left, top, right, bottom = mesh_box(canvas, pan=(40, 30))
    assert after.pixel(right - 1, bottom - 1) == MESH_ORANGE, where
    orange = MESH_COLUMNS * (MESH_ROWS - ORANGE_FROM_ROW)
    assert after.count(MESH_ORANGE, (left, top + ORANGE_FROM_ROW, right, bottom)) == orange, where
    old_left, old_top, _, _ = mesh_box(canvas)
    assert after.pixel(old_left, old_top + ORANGE_FROM_ROW) != MESH_ORANGE, where


# Dragging a panel's inner edge by dx; the demo's panels are 200 (left) and 300 (right) points wide by default and
# never narrower than 96. The canvas edge follows by dx, or stops where the panel reaches 96.
@pytest.mark.parametrize("case, side, dx", [
    ("left panel wider", "left", 60), ("left panel narrower", "left", -50), ("left panel at its minimum", "left", -150),
    ("right panel wider", "right", -80), ("right panel at its minimum", "right", 400),
])
def test_side_panels_resize_by_their_inner_edge(smoke, case, side, dx):
    run, window, canvas = open_window(smoke)
    x0, _, x1, _ = canvas
    left_bar = x0 - 200   # the bar between the left panel and the canvas is this wide
    right_bar = 1200 - 300 - x1
    grab = (x0 - left_bar / 2) if side == "left" else (x1 + right_bar / 2)
    lines = run.after(window, lambda: run.display.drag(window, (grab, 400), (grab + dx, 400), button=1))
    moves = [line.split() for line in lines if line.startswith("canvas ")]
    assert moves, case
    got = (float(moves[-1][1]), float(moves[-1][3]))  # where the edge came to rest
    if side == "left":
        want = (max(96 + left_bar, x0 + dx), x1)
    else:
        want = (x0, min(1200 - 96 - right_bar, x1 + dx))
    assert got == want, case


def test_wheel_and_pointer_reach_the_app(smoke):
    run, window, canvas = open_window(smoke)
    cx, cy = (int(v) for v in centre_of(canvas))
    cases = [(-2, -100.0), (1, 50.0), (3, 150.0)]  # notches (positive: away from the user), delta in points
    for notches, want in cases:
        lines = run.after(window, lambda: run.display.scroll(window, cx, cy, notches))
        scrolls = [line.split() for line in lines if line.startswith("scroll ")]
        assert sum(float(s[1]) for s in scrolls) == want, (notches, lines)
        assert all((float(s[3]), float(s[4])) == (cx, cy) for s in scrolls), scrolls

    # The pointer is out now (after() took it out); a wheel turned out there reaches nothing, and coming back in
    # is reported with the position. Input is handled in order, so "pointer in" comes after the click's effects.
    mark = len(run.seen)
    run.display.xdotool("click", "5")
    run.display.move(window, 300, 200)
    run.wait_for("pointer in 300 200")
    # Frames drawn meanwhile report how long they took to answer; nothing else may come.
    assert [line for line in run.seen[mark:] if not line.startswith("answered ")] == ["pointer in 300 200"]


def test_panel_widgets_change_the_app(smoke, tmp_path):
    run, window, canvas = open_window(smoke)
    run.after(window, lambda: run.display.move(window, canvas[0] + 5, canvas[3] - 5))  # layout settled

    def click(name):  # the centre of where the widget is now (the app reports each move)
        rect = [line.split()[2:] for line in run.seen if line.startswith("rect %s " % name)][-1]
        x0, y0, x1, y1 = (float(v) for v in rect)
        run.display.click(window, (x0 + x1) / 2, (y0 + y1) / 2)

    def typed():  # a click focuses the field and the keys follow at once, as a quick typist's would
        click("filter")
        run.display.xdotool("type", "--delay", "30", "nv")

    assert [line for line in run.after(window, typed) if line.startswith("filter")] == ["filter n", "filter nv"]
    assert [line for line in run.after(window, lambda: click("clear")) if line.startswith("filter")] == ["filter "]

    layer_outline = (200, 60, 60)  # metal2's rectangle on the demo canvas is outlined in the layer colour
    assert settled_screenshot(run.display, window).count(layer_outline, canvas) > 100
    assert [line for line in run.after(window, lambda: click("metal2")) if line.startswith("layer")] == \
        ["layer metal2 off"]
    shot = settled_screenshot(run.display, window)
    assert shot.count(layer_outline, canvas) == 0, keep(shot, tmp_path, "metal2-off.png")


def test_resized_window_lays_out_again(smoke):
    run, window, canvas = open_window(smoke)
    x0, _, x1, _ = canvas
    run.display.xdotool("windowsize", str(window), "1000", "700")
    # Panels keep their widths and the canvas takes what is left of the new size.
    run.wait_for(r"canvas %g 0 %g 700" % (x0, x1 - 200))


# With an interrupted hook the window wakes every 50 ms to ask it, and draws nothing then.
@pytest.mark.parametrize("args", [(), ("--interruptible",)], ids=["no hook", "interrupted hook"])
def test_idle_window_sleeps(smoke, record_property, args):
    run, window, canvas = open_window(smoke, *args)
    run.after(window, lambda: run.display.move(window, *centre_of(canvas)))
    time.sleep(1.0)  # the few frames after the last input are long done
    seconds = 3.0
    used = xwin.cpu_seconds(run.process.pid)
    time.sleep(seconds)
    used = xwin.cpu_seconds(run.process.pid) - used
    share = used / seconds
    record_property("idle_cpu_share", share)
    print("idle viewer_smoke: %.1f %% of one core over %g s" % (100 * share, seconds))
    # Not a speed figure: a loop that redraws without input would take most of a core.
    assert share < 0.2


def test_close_request_ends_the_run_cleanly(smoke):
    run, window, _ = open_window(smoke)
    run.display.close_window(window)
    assert run.process.wait(timeout=10) == 0, run.process.stderr.read()
    run.wait_for("closed")
    assert run.process.stderr.read() == ""


def test_the_interrupted_hook_closes_the_window(smoke):
    # As an interpreter's Ctrl+C does: the handler only takes note, and the hook, asked at once because the signal
    # cut the wait short, closes the window; run_window returns as after a close request.
    run, window, _ = open_window(smoke, "--interruptible")
    run.process.send_signal(signal.SIGINT)
    assert run.process.wait(timeout=10) == 0, run.process.stderr.read()
    run.wait_for("closed")
    assert run.process.stderr.read() == ""


def test_a_waiting_window_asks_its_hook_and_draws_nothing(smoke):
    run, window, _ = open_window(smoke, "--interruptible")
    quiet_after(run.process.pid)  # the first frames are drawn
    run.process.send_signal(signal.SIGUSR1)  # the hook says how often it was asked, and how many frames there were
    asked, frames = (int(v) for v in run.wait_for(r"asked (\d+) frames (\d+)").groups())
    time.sleep(1.0)
    run.process.send_signal(signal.SIGUSR1)
    asked_later, frames_later = (int(v) for v in run.wait_for(r"asked (\d+) frames (\d+)").groups())
    assert frames_later == frames  # neither the wake-ups nor the signal drew a frame
    # Asked while it waited, not only when the signal came: every 50 ms, about twenty times in the second.
    assert asked_later - asked >= 3, (asked, asked_later)
    run.display.close_window(window)
    assert run.process.wait(timeout=10) == 0


def test_window_opens_again_in_the_same_process(smoke, xdisplay):
    run = smoke("--twice")
    first = xdisplay.wait_for_window(TITLE, process=run.process)
    run.wait_for(r"canvas .*")
    xdisplay.close_window(first)
    run.wait_for("closed")
    # The server may hand the new window the old one's id; the old one is gone once "closed" is printed.
    second = xdisplay.wait_for_window(TITLE, process=run.process)
    run.wait_for(r"canvas .*")
    shot = settled_screenshot(xdisplay, second)
    assert shot.count(GRID_GREY) > 5000  # the second window draws like the first
    xdisplay.close_window(second)
    assert run.process.wait(timeout=10) == 0
    run.wait_for("closed")


@pytest.mark.parametrize("case, args, env_change, message", [
    ("no display", [], {"DISPLAY": None}, r"X11: The DISPLAY environment variable is missing"),
    ("display not there", [], {"DISPLAY": ":999"}, r"X11: Failed to open display :999"),
    ("no OpenGL 3.2", [], {"MESA_GL_VERSION_OVERRIDE": "3.1"}, r"GLX: Failed to create context.*"),
    ("the app throws", ["--fail"], {}, r"the window stopped on an error: the demo canvas failed on purpose"),
])
def test_failures_are_reported_not_thrown(xdisplay, case, args, env_change, message):
    env = xdisplay.env()
    for key, value in env_change.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    result = subprocess.run([SMOKE, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            timeout=60)
    assert result.returncode == 1, (case, result)  # an orderly failure, not a signal
    assert re.fullmatch(r"viewer_smoke: " + message + "\n", result.stderr), (case, result.stderr)
    assert "closed" not in result.stdout


def process_cpu_ms(pid):
    """Processor time of every thread of a process so far, in milliseconds (/proc/PID/task/*/schedstat)."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total / 1e6


def quiet_after(pid, quiet=0.1, timeout=30.0):
    """The monotonic time at which the process last used processor time, once it has used none for `quiet`
    seconds."""
    deadline = time.monotonic() + timeout
    last, since = process_cpu_ms(pid), time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.005)
        now = process_cpu_ms(pid)
        if now - last > 0.2:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return since
    raise AssertionError("viewer_smoke did not go idle within %g s" % timeout)


def test_answer_time_is_the_frame_a_person_waits_for(smoke):
    # The window reports how long it took to answer the last input: from the input's arrival to the end of
    # showing the frame that took it in, drawing and painting included. Measured from outside, from sending a wheel
    # notch until the window stops working (the answer, then a few frames that settle hover and layout), the two
    # agree within a factor of 2.
    run, window, canvas = open_window(smoke)
    cx, cy = (int(v) for v in centre_of(canvas))
    pid = run.process.pid
    for notches in (-1, 1, -1):
        quiet_after(pid)
        mark = len(run.seen)
        start = time.monotonic()
        run.display.scroll(window, cx, cy, notches)
        run.wait_for(r"scroll .*", timeout=30)
        waited = (quiet_after(pid) - start) * 1000
        while not run.lines.empty():
            run.seen.append(run.lines.get())
        after = run.seen[mark:]
        # The notch's frame is the one that redraws: the longest answer after it.
        answers = [float(line.split()[1]) for line in after if line.startswith("answered ")]
        assert answers, after
        answered = max(answers)
        assert answered <= waited <= 2 * answered, (answered, waited, after)
