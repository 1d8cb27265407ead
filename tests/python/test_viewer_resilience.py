"""The window under what a design or a desktop may throw at it, in real windows
under Xvfb (a screen of 1600 x 1000) driven from outside: names that are
nothing but combining marks, or very long, resizes to and far past the
screen's size, and Ctrl+C while a worker thread shows the window. Every
window runs in a child process with a timeout, so a regression fails rather
than hangs."""
import subprocess
import sys
import textwrap
import time

import pytest

import demo_design
import widget_report
import xwin

TITLE = "GDS Layout Viewer (via Python)"
GRID = (40, 40, 40)
CANVAS = (205, 0, 895, 800)  # between the side panels at the window's first size

HEADER = "import sys\nimport threading\nimport _core\nfrom _core import *\n"


def start(display, script, *args, pass_fds=()):
    return subprocess.Popen([sys.executable, "-c", script, *map(str, args)], env=display.env(), pass_fds=pass_fds,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def finish(process, timeout=30):
    """The process's output once it has ended; killed, and the test failed, when it outlives `timeout` s."""
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        pytest.fail("the viewer did not end within %g s: %s" % (timeout, err))
    return out, err


def differs(a, b, box):
    """Whether screenshots a and b differ anywhere in box (x0, y0, x1, y1)."""
    x0, y0, x1, y1 = box
    return any(a.data[3 * (y * a.width + x0):3 * (y * a.width + x1)] != b.data[3 * (y * b.width + x0):3 * (y * b.width + x1)]
               for y in range(y0, y1))


# --- Resizes --------------------------------------------------------------------------------------------------

RESIZE_SCRIPT = HEADER + demo_design.source() + "print('returned', repr(launch_viewer(design)), flush=True)\n"


def test_the_window_survives_resizes_past_the_screen_and_answers_the_wheel(display, tmp_path):
    process = start(display, RESIZE_SCRIPT)
    try:
        window = display.wait_for_window(TITLE, process=process)
        shot = display.screenshot_when(window, lambda image: image.count(GRID, CANVAS) > 2000, timeout=20)
        # Wheel turns alternate, out and in, so that the grid stays in view.
        sizes = ((1601, 1000), (4000, 3000), (8000, 8000), (1000, 700))
        for turn, (width, height) in enumerate(sizes):
            display.xdotool("windowsize", str(window), str(width), str(height))
            # The screenshot shows the part of the window on the screen; the canvas's left part is there at
            # every size, left of the first size's right panel.
            resized = display.screenshot_when(
                window, lambda image: image.width == min(width, 1600) and image.height == min(height, 1000),
                timeout=20)
            assert process.poll() is None, process.stderr.read()
            assert (resized.width, resized.height) == (min(width, 1600), min(height, 1000))
            time.sleep(0.3)  # the frames after the resize
            before = display.screenshot(window)
            display.scroll(window, 450, 350, -3 if turn % 2 == 0 else 3)  # about a point of the canvas
            canvas = (205, 0, 690, 690)  # in view, and left of the right panel, at every size
            after = display.screenshot_when(window, lambda image: differs(image, before, canvas), timeout=20)
            after.save_png(str(tmp_path / ("%dx%d.png" % (width, height))))
            assert differs(after, before, canvas), (width, height)
            assert after.count(GRID, canvas) > 500, (width, height)  # the grid, not a blank window
            assert after.count((255, 255, 255), (0, 0, 200, 40), tolerance=60) > 20  # the left panel's heading
        display.close_window(window)
        out, err = finish(process)
    finally:
        if process.poll() is None:
            process.kill()
    assert process.returncode == 0, err
    assert out == "returned None\n"
